# Installing and packaging velmo: the viewer goes into bin/, its manual page
# into share/man/man1/, its copyright notice and changelog into
# share/doc/velmo/, and nothing else (the tests, benchmarks, fuzz target and
# sample picture stay in the build tree). `cpack -G DEB`, run by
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

# The copyright notice, in Debian's machine-readable form
# (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/), with
# the licence text of LICENSE; and docs/changelog, compressed as the manual
# page is. The changelog's latest entry is the version being built: a new
# version in project() needs its entry there first.
set(VELMO_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog VELMO_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT VELMO_CHANGELOG_TOP MATCHES "^velmo \\(([^)]+)\\) ")
  message(FATAL_ERROR "docs/changelog does not begin with an entry \"velmo (VERSION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "docs/changelog's latest entry is for ${CMAKE_MATCH_1}, the project's "
    "version is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog ${VELMO_DOC_DIR}/changelog COPYONLY)
add_custom_command(OUTPUT ${VELMO_DOC_DIR}/changelog.gz
  COMMAND ${VELMO_GZIP} -9 -n -f -k ${VELMO_DOC_DIR}/changelog
  DEPENDS ${VELMO_DOC_DIR}/changelog
  COMMENT "Compressing the changelog")

# The licence's text after its title and copyright line, each line indented
# by a space and each empty line a lone " .", as the format wants.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VELMO_LICENSE_TEXT)
string(FIND "${VELMO_LICENSE_TEXT}" "Permission is hereby granted" VELMO_LICENSE_START)
if(VELMO_LICENSE_START LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT licence's text")
endif()
string(SUBSTRING "${VELMO_LICENSE_TEXT}" ${VELMO_LICENSE_START} -1 VELMO_LICENSE_TEXT)
string(STRIP "${VELMO_LICENSE_TEXT}" VELMO_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" VELMO_LICENSE_TEXT "${VELMO_LICENSE_TEXT}")
string(REPLACE "\n" "\n " VELMO_LICENSE_TEXT " ${VELMO_LICENSE_TEXT}")
file(CONFIGURE OUTPUT ${VELMO_DOC_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: velmo

Files: *
Copyright: 2026 the velmo authors
License: Expat
${VELMO_LICENSE_TEXT}
" @ONLY)
add_custom_target(doc_files ALL DEPENDS ${VELMO_DOC_DIR}/changelog.gz)
install(FILES ${VELMO_DOC_DIR}/copyright ${VELMO_DOC_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
  "velmo opens a window, reads a PNG picture (the file it is given, standard"
  "input for -, or velmo.png from the current directory without one) and"
  "shows it on all six faces of a cube seen in perspective against a light"
  "blue background (RGB 115, 128, 245). It takes PNG files with 8-bit samples"
  "of every colour type, interlaced or not. Escape or closing the window ends"
  "it; --help prints the usage and --version the version.")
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
