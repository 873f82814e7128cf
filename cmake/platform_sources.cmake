# The platform's own files, chosen here for every build that needs them (the
# viewer, the Windows build and the tests). It sets
#   VELMO_PLATFORM_MEMORY_SOURCE  the memory query behind platform/system_memory.h
#   VELMO_PLATFORM_FILES_SOURCE   the arguments and the picture file behind
#                                 platform/program_files.h
#   VELMO_PLATFORM_FILES_LIBRARIES  what that needs
#   VELMO_PLATFORM_CONFINEMENT_SOURCE  the decoding threads' confinement behind
#                                 platform/decoder_confinement.h
#   VELMO_PLATFORM_CONFINEMENT_LIBRARIES  what that needs
#   VELMO_PLATFORM_INFLATE_SOURCE  how libpng's zlib calls reach the faster
#                                 inflater (picture/fast_inflate.h)
#   VELMO_PICTURE_INFLATE_SOURCE  the faster inflater, or its absence
#   VELMO_PICTURE_INFLATE_LIBRARIES  what that needs
#   VELMO_PLATFORM_WINDOW_SOURCE  what the window layer asks of the windowing
#                                 system beyond GLFW (platform/glfw_native.h)
#   VELMO_PLATFORM_WINDOW_INCLUDES, VELMO_PLATFORM_WINDOW_LIBRARIES  what that needs
# from the folder this file is in, whatever project includes it.
get_filename_component(_velmo_platform ${CMAKE_CURRENT_LIST_DIR}/../platform ABSOLUTE)
if(WIN32)
  set(VELMO_PLATFORM_MEMORY_SOURCE ${_velmo_platform}/windows_memory.cpp)
  set(VELMO_PLATFORM_FILES_SOURCE ${_velmo_platform}/windows_program_files.cpp)
  # CommandLineToArgvW
  set(VELMO_PLATFORM_FILES_LIBRARIES shell32)
  # No per-thread filter: nothing is confined (docs/design.md).
  set(VELMO_PLATFORM_CONFINEMENT_SOURCE ${_velmo_platform}/windows_confinement.cpp)
  set(VELMO_PLATFORM_CONFINEMENT_LIBRARIES "")
  # zlib alone under libpng: the build has no ISA-L.
  set(VELMO_PLATFORM_INFLATE_SOURCE "")
  set(VELMO_PICTURE_INFLATE_SOURCE ${_velmo_platform}/../picture/fast_inflate_none.cpp)
  set(VELMO_PICTURE_INFLATE_LIBRARIES "")
  set(VELMO_PLATFORM_WINDOW_SOURCE ${_velmo_platform}/glfw_native_windows.cpp)
  set(VELMO_PLATFORM_WINDOW_INCLUDES "")
  set(VELMO_PLATFORM_WINDOW_LIBRARIES "")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VELMO_PLATFORM_MEMORY_SOURCE ${_velmo_platform}/linux_memory.cpp)
  set(VELMO_PLATFORM_FILES_SOURCE ${_velmo_platform}/posix_program_files.cpp)
  set(VELMO_PLATFORM_FILES_LIBRARIES "")
  # A seccomp filter on the decoding threads (Debian: libseccomp-dev).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
  set(VELMO_PLATFORM_CONFINEMENT_SOURCE ${_velmo_platform}/linux_confinement.cpp)
  set(VELMO_PLATFORM_CONFINEMENT_LIBRARIES PkgConfig::SECCOMP)
  # ISA-L's inflate under the system's libpng, which the program's own
  # definitions of zlib's calls reach (Debian: libisal-dev; libisal2 at run
  # time).
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
  find_package(ZLIB REQUIRED)
  set(VELMO_PLATFORM_INFLATE_SOURCE ${_velmo_platform}/linux_zlib_seam.cpp)
  set(VELMO_PICTURE_INFLATE_SOURCE ${_velmo_platform}/../picture/fast_inflate.cpp)
  set(VELMO_PICTURE_INFLATE_LIBRARIES PkgConfig::ISAL ZLIB::ZLIB ${CMAKE_DL_LIBS})
  # The X11 and Wayland functions are looked up at run time: Xlib's headers
  # are needed, not the library (Debian: libx11-dev).
  find_package(X11 REQUIRED)
  set(VELMO_PLATFORM_WINDOW_SOURCE ${_velmo_platform}/glfw_native_unix.cpp)
  set(VELMO_PLATFORM_WINDOW_INCLUDES ${X11_X11_INCLUDE_PATH})
  set(VELMO_PLATFORM_WINDOW_LIBRARIES ${CMAKE_DL_LIBS})
else()
  message(FATAL_ERROR "velmo has no memory query for ${CMAKE_SYSTEM_NAME}: "
    "add one beside platform/linux_memory.cpp and choose it in ${CMAKE_CURRENT_LIST_FILE}")
endif()
unset(_velmo_platform)
