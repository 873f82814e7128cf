# The Windows builds, cross-compiled with MinGW-w64 from the Linux tree:
# `make windows` (the target `windows`: the zips) and the Windows tests'
# setup step (`windows_tests`: the zips and the tests) build them; the
# default build does not, since the libraries' sources come from Debian's
# archive.
#
# For each architecture (win32: i686, win64: x86_64), under
# build/windows/<arch>/:
#   libpng/, glfw/   libpng and GLFW, built static from Debian's source
#                    packages of the versions the Linux build uses, which
#                    are unpacked in build/debian-source/
#   prefix/          where they are installed; the velmo build finds them here
#   velmo/           this project built for Windows, configured with the
#                    decoder's tests; the target windows (`make windows`)
#                    builds velmo.exe and what its zip holds (its targets
#                    velmo and licences), windows_tests (the Windows tests'
#                    setup step) the rest as well
# and in the build folder velmo-<version>-<arch>.zip (see
# cmake/packaging_windows.cmake), with the licences of all it links, taken
# from libpng's and GLFW's Debian sources and the installed packages'
# copyright files. zlib is Debian's static MinGW one
# (libz-mingw-w64-dev). Each library is built once and kept; the velmo
# builds follow the source tree on every run.
#
# Programs built for Windows run through Wine in one private prefix,
# build/wine-prefix/, made the first time a program needs it.
include(ExternalProject)

set(VELMO_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
set(VELMO_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH
  "The Wine prefix the Windows builds and tests run in (the reproducibility test's builds share the tests')")
set(VELMO_WINE_RUN ${PROJECT_SOURCE_DIR}/tools/wine-run.sh)
set(VELMO_WINDOWS_ARCHS win32 win64)
set(VELMO_WINDOWS_TOOLCHAIN_win32 ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-i686.cmake)
set(VELMO_WINDOWS_TOOLCHAIN_win64 ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-x86_64.cmake)

# The sources, unpacked once for both architectures (and for the fuzz build,
# which shares them) by tools/fetch-debian-source.sh: the source package of
# the installed Linux package, in its version where the archive still has
# it whole.
set(VELMO_DEBIAN_APT ${PROJECT_BINARY_DIR}/debian-apt)
set(VELMO_DEBIAN_SOURCES ${PROJECT_BINARY_DIR}/debian-source)
foreach(source libpng1.6:libpng-dev glfw3:libglfw3-dev)
  string(REPLACE ":" ";" source ${source})
  list(GET source 0 package)
  list(GET source 1 installed)
  ExternalProject_Add(windows_source_${package}
    PREFIX ${VELMO_WINDOWS_DIR}/sources/${package}
    SOURCE_DIR ${VELMO_DEBIAN_SOURCES}/${package}
    DOWNLOAD_COMMAND ${PROJECT_SOURCE_DIR}/tools/fetch-debian-source.sh
      ${VELMO_DEBIAN_APT} ${installed} ${VELMO_DEBIAN_SOURCES}/${package}
    CONFIGURE_COMMAND ""
    BUILD_COMMAND ""
    INSTALL_COMMAND ""
    EXCLUDE_FROM_ALL ON)
endforeach()

# The targets of a Windows build named in ARGN (all of it when none), built
# within the running build: with make through its job server.
function(velmo_windows_build_command out)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(command $(MAKE) ${ARGN})
  elseif(ARGN)
    set(command ${CMAKE_COMMAND} --build . --target ${ARGN})
  else()
    set(command ${CMAKE_COMMAND} --build .)
  endif()
  set(${out} ${command} PARENT_SCOPE)
endfunction()
velmo_windows_build_command(VELMO_WINDOWS_ZIP_BUILD velmo licences)
velmo_windows_build_command(VELMO_WINDOWS_WHOLE_BUILD)

set(VELMO_WINDOWS_ZIPS "")
set(VELMO_WINDOWS_TEST_BUILDS "")
foreach(arch ${VELMO_WINDOWS_ARCHS})
  set(dir ${VELMO_WINDOWS_DIR}/${arch})
  set(common_args
    -DCMAKE_TOOLCHAIN_FILE=${VELMO_WINDOWS_TOOLCHAIN_${arch}}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${dir}/prefix
    -DVELMO_WINDOWS_PREFIX=${dir}/prefix)

  ExternalProject_Add(windows_${arch}_libpng
    DEPENDS windows_source_libpng1.6
    PREFIX ${dir}/libpng-stamps
    SOURCE_DIR ${VELMO_DEBIAN_SOURCES}/libpng1.6
    BINARY_DIR ${dir}/libpng
    DOWNLOAD_COMMAND ""
    CMAKE_ARGS ${common_args} -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
      -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON
      -DSKIP_INSTALL_FILES=ON
    EXCLUDE_FROM_ALL ON)

  ExternalProject_Add(windows_${arch}_glfw
    DEPENDS windows_source_glfw3
    PREFIX ${dir}/glfw-stamps
    SOURCE_DIR ${VELMO_DEBIAN_SOURCES}/glfw3
    BINARY_DIR ${dir}/glfw
    DOWNLOAD_COMMAND ""
    CMAKE_ARGS ${common_args} -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF
      -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
    EXCLUDE_FROM_ALL ON)

  set(zip ${PROJECT_BINARY_DIR}/velmo-${PROJECT_VERSION}-${arch}.zip)
  ExternalProject_Add(windows_${arch}_velmo
    DEPENDS windows_${arch}_libpng windows_${arch}_glfw desktop_files
    PREFIX ${dir}/velmo-stamps
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}/velmo
    LIST_SEPARATOR |
    CMAKE_ARGS ${common_args} -DVELMO_WINEPREFIX=${VELMO_WINEPREFIX}
      -DVELMO_WINDOWS_ICON=${VELMO_WINDOWS_ICON}
      -DVELMO_TESTS=ON -DVELMO_BENCH=OFF
      # CPack installs what the zip holds without building the rest first.
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
      "-DVELMO_WINDOWS_LIBRARY_SOURCES=${dir}/libpng/install_manifest.txt=${VELMO_DEBIAN_SOURCES}/libpng1.6|${dir}/glfw/install_manifest.txt=${VELMO_DEBIAN_SOURCES}/glfw3"
    BUILD_COMMAND ${VELMO_WINDOWS_ZIP_BUILD}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake -B <BINARY_DIR>
      COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/velmo-${PROJECT_VERSION}-${arch}.zip ${zip}
    EXCLUDE_FROM_ALL ON)
  list(APPEND VELMO_WINDOWS_ZIPS ${zip})

  list(APPEND VELMO_WINDOWS_TEST_BUILDS
    COMMAND ${CMAKE_COMMAND} -E chdir ${dir}/velmo ${VELMO_WINDOWS_WHOLE_BUILD})

  set(VELMO_WINDOWS_BUILD_${arch} ${dir}/velmo)
endforeach()

add_custom_target(windows
  DEPENDS windows_win32_velmo windows_win64_velmo
  COMMENT "The Windows zips: ${VELMO_WINDOWS_ZIPS}")

# The zips and the rest of both Windows builds: the decoder's tests and
# decode_probe.exe, which the Windows tests run under Wine.
add_custom_target(windows_tests ${VELMO_WINDOWS_TEST_BUILDS}
  COMMENT "The Windows builds' tests")
add_dependencies(windows_tests windows)
