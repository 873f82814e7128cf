# Installing and packaging velmo: the viewer goes into bin/, its manual page
# into share/man/man1/, and nothing else (the tests, benchmarks, fuzz target
# and sample picture stay in the build tree). `cpack -G DEB`, run by
# `make package`, turns the same install into a Debian package. The Windows
# build makes a zip instead (packaging_windows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS velmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page gets the project's version, then is compressed as Debian
# ships manual pages (gzip at its best compression, without the name and time
# of the uncompressed file, so that the same page always gives the same
# bytes). man reads the compressed page under any prefix.
find_program(VELMO_GZIP gzip REQUIRED)
set(VELMO_MAN_PAGE ${PROJECT_BINARY_DIR}/man/velmo.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/velmo.1.in ${VELMO_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${VELMO_MAN_PAGE}.gz
  COMMAND ${VELMO_GZIP} -9 -n -f -k ${VELMO_MAN_PAGE}
  DEPENDS ${VELMO_MAN_PAGE}
  COMMENT "Compressing the manual page")
add_custom_target(man_page ALL DEPENDS ${VELMO_MAN_PAGE}.gz)
install(FILES ${VELMO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: velmo_<version>_<architecture>.deb in the build folder,
# installing under /usr, its dependencies worked out by dpkg-shlibdeps from
# the libraries the binary links.
set(VELMO_PACKAGE_MAINTAINER "velmo maintainers <velmo@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELMO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a PNG picture on the faces of a cube")
# Debian wants the long description in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "velmo opens a window, reads the picture velmo.png from the current"
  "directory and shows it on all six faces of a cube seen in perspective"
  "against a light blue background. It takes PNG files with 8-bit samples"
  "of every colour type, interlaced or not. There are no options: Escape"
  "or closing the window ends it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships binaries without their symbol tables; `make install` keeps
# them, as `cmake --install` does unless asked to --strip.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
