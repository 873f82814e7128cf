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
  x11-xkb-utils                       # tests: setxkbmap, a layout that swaps Caps Lock and Escape
  libbenchmark-dev                    # benchmarks: Google Benchmark
  clang libclang-rt-14-dev            # fuzzing and sanitizer builds
  dpkg-dev file                       # make package: dpkg-shlibdeps works out the dependencies
  groff-base man-db                   # tests: the manual page renders without warnings
  weston                              # tests: a headless Wayland compositor, its screenshooter
  libegl1 libegl-mesa0 libgles2       # tests: EGL and GLES for weston's GL renderer and the viewer on Wayland
  libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0  # tests: what Debian's Wayland build of GLFW loads
)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; install the equivalents of: ${packages[*]}" >&2
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  run_as_root=(sudo)
fi
"${run_as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run_as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
