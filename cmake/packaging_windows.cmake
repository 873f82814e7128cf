# The Windows zip, velmo-<version>-win32.zip or -win64.zip: a folder of that
# name holding velmo.exe and README.txt, which says how to run it. The
# executable is linked -static (see cmake/toolchains/), so it needs no DLL
# beside it.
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

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velmo-${PROJECT_VERSION}-${VELMO_WINDOWS_ARCH})
set(CPACK_STRIP_FILES ON)
include(CPack)
