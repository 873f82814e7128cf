# The Windows zip, velmo-<version>-win32.zip or -win64.zip: a folder of that
# name holding velmo.exe, README.txt, which says how to run it, and
# LICENSES.txt. The executable is linked -static (see cmake/toolchains/), so
# it needs no DLL beside it, but carries libpng, zlib, GLFW and MinGW-w64's
# and GCC's runtime: LICENSES.txt holds velmo's licence and theirs.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELMO_WINDOWS_ARCH win64)
else()
  set(VELMO_WINDOWS_ARCH win32)
endif()

install(TARGETS velmo RUNTIME DESTINATION .)

# velmo.exe's resources (desktop/velmo.rc.in): the icon, which the Linux
# build draws with the hicolor icons (VELMO_WINDOWS_ICON, passed by
# cmake/windows_build.cmake), the manifest, and the version with LICENSE's
# copyright line.
set(VELMO_WINDOWS_ICON "" CACHE FILEPATH "velmo.ico, drawn by the Linux build's make_icons")
if(NOT EXISTS "${VELMO_WINDOWS_ICON}")
  message(FATAL_ERROR "no icon for velmo.exe at \"${VELMO_WINDOWS_ICON}\" (VELMO_WINDOWS_ICON)")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VELMO_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(VELMO_WINDOWS_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," VELMO_WINDOWS_VERSION_COMMAS ${VELMO_WINDOWS_VERSION})
set(VELMO_WINDOWS_MANIFEST ${PROJECT_BINARY_DIR}/velmo.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/desktop/velmo.exe.manifest.in ${VELMO_WINDOWS_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/desktop/velmo.rc.in ${PROJECT_BINARY_DIR}/velmo.rc @ONLY)
enable_language(RC)
target_sources(velmo PRIVATE ${PROJECT_BINARY_DIR}/velmo.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/velmo.rc PROPERTIES
  OBJECT_DEPENDS "${VELMO_WINDOWS_ICON};${VELMO_WINDOWS_MANIFEST}")

# The libpng velmo.exe carries, said in README.txt: the Debian revision its
# source came from (tools/fetch-debian-source.sh's record) and, when the
# archive did not have the installed revision whole, what that one adds.
# VELMO_LIBPNG_CHANGES_<revision> says it for the revisions seen so.
set(VELMO_LIBPNG_CHANGES_1.6.39-2+deb12u6
  "its one change is a fix\r\nin png_read_end(), which velmo never calls")
set(VELMO_LIBPNG_SOURCE "")
foreach(pair ${VELMO_WINDOWS_LIBRARY_SOURCES})
  string(REGEX REPLACE "^[^=]*=" "" source "${pair}")
  if(EXISTS "${source}/.fetched")
    file(STRINGS "${source}/.fetched" package REGEX "^package=libpng")
    if(package)
      set(VELMO_LIBPNG_SOURCE ${source})
    endif()
  endif()
endforeach()
if(NOT VELMO_LIBPNG_SOURCE)
  message(FATAL_ERROR "VELMO_WINDOWS_LIBRARY_SOURCES names no fetched libpng source")
endif()
file(STRINGS "${VELMO_LIBPNG_SOURCE}/.fetched" used REGEX "^version=")
file(STRINGS "${VELMO_LIBPNG_SOURCE}/.fetched" installed REGEX "^installed=")
string(REGEX REPLACE "^version=" "" VELMO_LIBPNG_USED "${used}")
string(REGEX REPLACE "^installed=" "" installed "${installed}")
string(REGEX REPLACE "-[^-]*$" "" VELMO_LIBPNG_UPSTREAM "${VELMO_LIBPNG_USED}")
set(VELMO_LIBPNG_DIFFERENCE "")
if(NOT installed STREQUAL VELMO_LIBPNG_USED)
  set(changes "${VELMO_LIBPNG_CHANGES_${installed}}")
  if(NOT changes)
    set(changes "its changelog says what it changes")
  endif()
  # (configure_file makes the template's line ends CRLF, not the values'.)
  set(VELMO_LIBPNG_DIFFERENCE "\r\nThe Linux build uses ${installed}, which Debian's archive did not\r\nhave whole when this was built; ${changes}.")
endif()

# Windows line ends, for Notepad.
configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt.in
  ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

# The licences, worked out from the linker's map of velmo.exe on every link
# by tools/windows-licences.sh: each file the linker loaded takes the
# licence text of the Debian package it belongs to, or for libpng and GLFW,
# which this build makes itself, of their Debian source packages.
# VELMO_WINDOWS_LIBRARY_SOURCES lists those as MANIFEST=SOURCE (the
# library's install manifest, its unpacked source); cmake/windows_build.cmake
# passes them.
set(VELMO_WINDOWS_LIBRARY_SOURCES "" CACHE STRING
  "The libraries built for this build: install manifest=Debian source tree, a list")
set(VELMO_LINK_MAP ${PROJECT_BINARY_DIR}/velmo.map)
target_link_options(velmo PRIVATE -Wl,-Map=${VELMO_LINK_MAP})
set(VELMO_LICENCES ${PROJECT_BINARY_DIR}/LICENSES.txt)
add_custom_command(OUTPUT ${VELMO_LICENCES}
  COMMAND ${PROJECT_SOURCE_DIR}/tools/windows-licences.sh ${VELMO_LINK_MAP} ${PROJECT_BINARY_DIR}
    ${PROJECT_SOURCE_DIR}/LICENSE ${VELMO_LICENCES} ${VELMO_WINDOWS_LIBRARY_SOURCES}
  DEPENDS velmo ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/tools/windows-licences.sh
  COMMENT "Collecting the licences of what velmo.exe links")
add_custom_target(licences ALL DEPENDS ${VELMO_LICENCES})
install(FILES ${VELMO_LICENCES} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velmo-${PROJECT_VERSION}-${VELMO_WINDOWS_ARCH})
set(CPACK_STRIP_FILES ON)
include(CPack)
