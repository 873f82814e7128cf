# What the two MinGW-w64 toolchain files share; each sets VELMO_MINGW_TRIPLET
# (the target's GNU triplet) and includes this file.
#
# The compilers are Debian's posix thread model ones (g++-mingw-w64-*-posix):
# GoogleTest needs std::thread and std::mutex, which the win32 model lacks.
# Programs are linked -static, so that each .exe imports only the system's
# own DLLs and runs without MinGW's runtime beside it.
#
# Libraries the project builds for Windows itself are looked for in the
# folders of VELMO_WINDOWS_PREFIX (a list), beside the toolchain's own
# /usr/<triplet>. Programs built for Windows run on this machine through
# Wine, in the prefix VELMO_WINEPREFIX (see tools/wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VELMO_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${VELMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMO_MINGW_TRIPLET}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Read again for every try_compile, which sees only the variables named here.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMO_WINDOWS_PREFIX VELMO_WINEPREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMO_MINGW_TRIPLET} ${VELMO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's libz-mingw-w64-dev ships libz.a beside the import library of its
# DLL; the static one, so that no zlib1.dll is needed.
set(ZLIB_USE_STATIC_LIBS ON)

if(VELMO_WINEPREFIX)
  get_filename_component(_velmo_tools ${CMAKE_CURRENT_LIST_DIR}/../../tools ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_velmo_tools}/wine-run.sh ${VELMO_WINEPREFIX})
endif()
