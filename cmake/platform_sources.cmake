# The platform's own files, chosen here for every build that needs them (the
# viewer, the Windows build and the tests). It sets
#   VELMO_PLATFORM_MEMORY_SOURCE  the memory query behind platform/system_memory.h
# from the folder this file is in, whatever project includes it.
get_filename_component(_velmo_platform ${CMAKE_CURRENT_LIST_DIR}/../platform ABSOLUTE)
if(WIN32)
  set(VELMO_PLATFORM_MEMORY_SOURCE ${_velmo_platform}/windows_memory.cpp)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VELMO_PLATFORM_MEMORY_SOURCE ${_velmo_platform}/linux_memory.cpp)
else()
  message(FATAL_ERROR "velmo has no memory query for ${CMAKE_SYSTEM_NAME}: "
    "add one beside platform/linux_memory.cpp and choose it in ${CMAKE_CURRENT_LIST_FILE}")
endif()
unset(_velmo_platform)
