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
