# 32-bit x86 Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
set(VELMO_MINGW_TRIPLET i686-w64-mingw32)
set(VELMO_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
