#!/usr/bin/env bash
# Installs the Debian packages that velmo needs, and only those that are
# missing. Uses sudo when not run as root.
#
#   tools/install-deps.sh           building and running the viewer (make run, make install)
#   tools/install-deps.sh package   that, and making the Debian package (make package)
#   tools/install-deps.sh tests     everything: the tests, benchmarks and fuzzing too (make test)
set -euo pipefail

viewer=(
  cmake make g++                      # the build
  libglfw3-dev                        # the window layer (GLFW 3, X11)
  libgl1-mesa-dev libglu1-mesa-dev    # OpenGL 1.1 and GLU
  libgl1-mesa-dri                     # Mesa's software renderer
  libpng-dev                          # PNG decoding
  xvfb x11-utils                      # make run: a virtual screen where there is none; xdpyinfo
  xdotool imagemagick                 # make run: press Escape, save a screenshot
)
package=(
  dpkg-dev file                       # make package: dpkg-shlibdeps works out the dependencies
)
tests=(
  libx11-dev libxtst-dev              # tests: an X client of their own, real key presses
  libgtest-dev                        # tests: GoogleTest
  openbox fluxbox                     # tests: the viewer under real window managers
  libbenchmark-dev                    # benchmarks: Google Benchmark
  clang libclang-rt-14-dev            # fuzzing and sanitizer builds
  groff-base man-db                   # tests: the manual page renders without warnings
  weston                              # tests: a headless Wayland compositor, its screenshooter
  libegl1 libegl-mesa0 libgles2       # tests: EGL and GLES for weston's GL renderer and the viewer on Wayland
  libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0  # tests: what Debian's Wayland build of GLFW loads
)

case "${1:-viewer}" in
viewer)  packages=("${viewer[@]}") ;;
package) packages=("${viewer[@]}" "${package[@]}") ;;
tests)   packages=("${viewer[@]}" "${package[@]}" "${tests[@]}") ;;
*) echo "usage: $0 [viewer|package|tests]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; install the equivalents of: ${packages[*]}" >&2
  exit 0
fi

# A package installed for two architectures (amd64 and i386, say) has a
# status for each; a name without an architecture means the machine's own
# (or "all", for packages that have none).
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" = "$1" ] && arch="$native|all"
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -qE "^($arch) install ok installed$"
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  run_as_root=(sudo)
fi
"${run_as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run_as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
