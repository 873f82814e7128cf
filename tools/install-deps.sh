#!/usr/bin/env bash
# Installs the Debian packages that velmo needs, and only those that are
# missing. Uses sudo when not run as root.
#
#   tools/install-deps.sh           building and running the viewer (make run, make install)
#   tools/install-deps.sh package   that, and making the Debian package (make package)
#   tools/install-deps.sh windows   that, and building for Windows (make windows)
#   tools/install-deps.sh tests     everything: the tests, benchmarks and fuzzing too (make test)
set -euo pipefail

viewer=(
  cmake make g++                      # the build
  libglfw3-dev                        # the window layer (GLFW 3, X11)
  libx11-dev                          # the window layer's X11 part: Xlib's headers
  libgl1-mesa-dev libglu1-mesa-dev    # OpenGL 1.1 and GLU
  libgl1-mesa-dri                     # Mesa's software renderer
  libegl1 libegl-mesa0                # the window on X11 made through EGL, in half the time of GLX (without them, GLX)
  libpng-dev                          # PNG decoding
  libseccomp-dev                      # the decoding threads' system-call filter (libseccomp2 at run time)
  libisal-dev                         # ISA-L, the faster inflater under libpng (libisal2 at run time)
  xvfb x11-utils                      # make run: a virtual screen where there is none; xdpyinfo
  xdotool imagemagick                 # make run: press Escape, save a screenshot
)
package=(
  dpkg-dev file                       # make package: dpkg-shlibdeps works out the dependencies
)
tests=(
  libxtst-dev                         # tests: an X client of their own, real key presses
  libgtest-dev                        # tests: GoogleTest
  openbox fluxbox                     # tests: the viewer under real window managers
  icewm                               # tests: one whose frame lands off the requested point unless moved by its extents
  x11-xkb-utils                       # tests: setxkbmap, a layout that swaps Caps Lock and Escape
  libbenchmark-dev                    # benchmarks: Google Benchmark
  feh                                 # benchmarks: a picture viewer the start-up benchmark compares the viewer with
  libegl-dev                          # tests: the EGL configs a window's visual goes with (the visual test)
  clang libclang-rt-14-dev            # fuzzing and sanitizer builds
  libtsan2                            # tests: gcc's ThreadSanitizer runtime, for the picture work's tests
  groff-base man-db                   # tests: the manual page renders without warnings
  lintian                             # tests: the package as Debian checks it
  devscripts                          # tests: hardening-check, Debian's hardening of the viewer
  desktop-file-utils                  # tests: desktop-file-validate, the desktop entry
  appstream                           # tests: appstreamcli validate, the AppStream metainfo
  icoutils                            # tests: wrestool, velmo.exe's resources
  xdg-utils                           # tests: xdg-open opens a picture with the staged velmo
  libglib2.0-bin shared-mime-info     # tests: gio open does so too; the MIME database that tells a PNG file
  weston                              # tests: a headless Wayland compositor, its screenshooter
  libegl1 libegl-mesa0 libgles2       # tests: EGL and GLES for weston's GL renderer and the viewer on Wayland
  libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0  # tests: what Debian's Wayland build of GLFW loads
)

# The Windows build (make windows) and its tests: MinGW-w64 cross-compilers
# with the posix thread model GoogleTest needs, Debian's static MinGW zlib,
# GoogleTest's sources, and Wine to run what they build (the sample picture
# tool while building, the tests), with its 32-bit half and 32-bit Mesa,
# without which the 32-bit viewer has no OpenGL. The :i386 packages need
# dpkg's i386 architecture, added below when it is missing.
windows=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix  # windows: the cross-compilers
  libz-mingw-w64-dev                                    # windows: zlib for Windows (libz.a)
  googletest                                            # windows: GoogleTest's sources, built for Windows
  wine wine64 wine32:i386                               # windows: Wine, 64-bit and 32-bit
  libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386    # windows: 32-bit Mesa for 32-bit Wine's OpenGL
)

case "${1:-viewer}" in
viewer)  groups=(viewer) ;;
package) groups=(viewer package) ;;
windows) groups=(viewer windows) ;;
tests)   groups=(viewer package tests windows) ;;
*) echo "usage: $0 [viewer|package|windows|tests]" >&2; exit 2 ;;
esac
declare -A purpose=(
  [viewer]="building and running the viewer"
  [package]="the Debian package"
  [tests]="the tests, benchmarks and fuzzing"
  [windows]="the Windows build"
)
packages=()
for group in "${groups[@]}"; do
  declare -n members=$group
  packages+=("${members[@]}")
done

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
# What is missing, said in one line for each group.
missing=()
for group in "${groups[@]}"; do
  declare -n members=$group
  group_missing=()
  for package in "${members[@]}"; do
    installed "$package" || group_missing+=("$package")
  done
  if [ ${#group_missing[@]} -gt 0 ]; then
    echo "install-deps: installing for ${purpose[$group]}: ${group_missing[*]}"
    missing+=("${group_missing[@]}")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  run_as_root=(sudo)
fi
# Packages of another architecture need it in dpkg's list of architectures
# (this changes dpkg's list, not apt's sources).
for package in "${missing[@]}"; do
  arch=${package#*:}
  if [ "$arch" != "$package" ] && [ "$arch" != "$native" ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "install-deps: adding the $arch architecture to dpkg's"
    "${run_as_root[@]}" dpkg --add-architecture "$arch"
  fi
done
# apt's own output goes to a log, shown only when it fails. sudo clears the
# environment, so DEBIAN_FRONTEND is set on the far side of it (without it
# debconf has no terminal to ask on and says so for every package it
# configures). While another apt or dpkg holds dpkg's lock (unattended
# upgrades, a second terminal), apt waits for it, an hour at most
# (DPkg::Lock::Timeout), and this says so once.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_get() {
  "${run_as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q -o DPkg::Lock::Timeout=3600 "$@" 2>&1 | {
    said=false
    while IFS= read -r line; do
      printf '%s\n' "$line" >>"$log"
      case $line in
      "Waiting for cache lock"*)
        if ! $said; then
          holder="another apt or dpkg"
          case $line in *"It is held by "*) holder=${line##*It is held by }; holder=${holder%...} ;; esac
          echo "install-deps: waiting for dpkg's lock, which $holder holds"
          said=true
        fi
        ;;
      esac
    done
  }
}
if ! apt_get update || ! apt_get install -y --no-install-recommends "${missing[@]}"; then
  cat "$log" >&2
  echo "install-deps: apt-get failed (its output is above)" >&2
  exit 1
fi
echo "install-deps: done"
