#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing velmo need,
# and only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake make g++                      # the build
  libglfw3-dev                        # the window layer (GLFW 3, X11)
  libgl1-mesa-dev libglu1-mesa-dev    # OpenGL 1.1 and GLU
  libgl1-mesa-dri                     # Mesa's software renderer
  libpng-dev                          # PNG decoding
  xvfb x11-utils                      # a virtual screen where there is none; xdpyinfo
  xdotool imagemagick                 # make run: press Escape, save a screenshot
  libx11-dev libxtst-dev              # tests: an X client of their own, real key presses
  libgtest-dev                        # tests: GoogleTest
  openbox fluxbox                     # tests: the viewer under real window managers
  libbenchmark-dev                    # benchmarks: Google Benchmark
  clang libclang-rt-14-dev            # fuzzing and sanitizer builds
  dpkg-dev file                       # make package: dpkg-shlibdeps works out the dependencies
  groff-base man-db                   # tests: the manual page renders without warnings
  weston                              # tests: a headless Wayland compositor, its screenshooter
  libegl1 libegl-mesa0 libgles2       # tests: EGL and GLES for weston's GL renderer and the viewer on Wayland
  libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0  # tests: what Debian's Wayland build of GLFW loads
)

# ---- The Windows build and its tests (make windows, make test) -------------
# MinGW-w64 cross-compilers for 32-bit and 64-bit Windows, with the posix
# thread model that GoogleTest needs; Debian's static MinGW zlib; Wine to run
# what they build (the sample picture tool in the build, the tests), with its
# 32-bit half and 32-bit Mesa, without which the 32-bit viewer gets no
# OpenGL. The 32-bit packages need dpkg's i386 architecture, which is added
# when it is missing: that changes dpkg's list of architectures, not apt's
# sources.
windows_packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix  # the cross-compilers
  libz-mingw-w64-dev                                    # zlib for Windows (libz.a)
  googletest                                            # GoogleTest's sources, built for Windows
  wine wine64                                           # Wine, 64-bit
)
windows_i386_packages=(
  wine32                                                # Wine, 32-bit
  libgl1 libgl1-mesa-dri libglx-mesa0                   # 32-bit Mesa for 32-bit Wine's OpenGL
)
# ---- end of the Windows build ----------------------------------------------

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; install the equivalents of: ${packages[*]}" \
    "${windows_packages[*]} ${windows_i386_packages[*]} (32-bit)" >&2
  exit 0
fi

# A package installed for two architectures has two statuses; each is asked
# for by its architecture: the native one, or "all" for packages without one.
native=$(dpkg --print-architecture)
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1:$2" 2>/dev/null ||
           { [ "$2" = "$native" ] && dpkg-query -W -f='${Status}' "$1:all" 2>/dev/null; } ||
           true)
  [ "$status" = "install ok installed" ]
}

missing=()
for package in "${packages[@]}" "${windows_packages[@]}"; do
  installed "$package" "$native" || missing+=("$package")
done
for package in "${windows_i386_packages[@]}"; do
  installed "$package" i386 || missing+=("$package:i386")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  run_as_root=(sudo)
fi
if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding dpkg's i386 architecture for 32-bit Wine"
  "${run_as_root[@]}" dpkg --add-architecture i386
fi
"${run_as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run_as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
