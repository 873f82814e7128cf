#!/usr/bin/env bash
# Unpacks Debian's Wayland build of GLFW (libglfw3-wayland) into DEST without
# installing it: as a package it conflicts with libglfw3, the X11 build the
# viewer is linked against. Both provide libglfw.so.3, so the Wayland tests
# run the same viewer binary with LD_LIBRARY_PATH set to DEST/lib.
#
# Usage: fetch-wayland-glfw.sh DEST (DEST/unpacked.stamp is touched when done;
# once it is there, nothing is downloaded again)
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
dest=$1
if [ -e "$dest/unpacked.stamp" ] && [ -e "$dest/lib/libglfw.so.3" ]; then
  echo "fetch-wayland-glfw: already unpacked in $dest/lib"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same GLFW version as the X11 build, where the package lists offer it.
version=$(dpkg-query -W -f='${Version}' libglfw3 2>/dev/null || true)

download() {
  # apt-get drops root for downloading unless told not to; the folder is
  # private to this script, so it stays root's.
  local options=()
  [ "$(id -u)" -eq 0 ] && options=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get "${options[@]}" -qq download "$@") >"$work/apt.log" 2>&1
}

fetched=false
for attempt in first after-update; do
  if [ "$attempt" = after-update ]; then
    # The package lists may be missing or stale on a fresh machine.
    run_as_root=()
    [ "$(id -u)" -ne 0 ] && run_as_root=(sudo)
    "${run_as_root[@]}" apt-get update -qq || true
  fi
  if { [ -n "$version" ] && download "libglfw3-wayland=$version"; } ||
     download libglfw3-wayland; then
    fetched=true
    break
  fi
done
if ! $fetched; then
  cat "$work/apt.log" >&2
  echo "fetch-wayland-glfw: cannot download libglfw3-wayland from the package registry" >&2
  exit 1
fi

dpkg -x "$work"/libglfw3-wayland_*.deb "$work/root"
library=$(find "$work/root" -name 'libglfw.so.3' | head -n 1)
if [ -z "$library" ]; then
  echo "fetch-wayland-glfw: libglfw3-wayland holds no libglfw.so.3" >&2
  exit 1
fi
# Each file is put in place by a rename, so that a test running meanwhile
# finds the old library or the new one, never none.
mkdir -p "$dest/lib"
for file in "$(dirname "$library")"/libglfw.so.3*; do
  name=$(basename "$file")
  cp -a "$file" "$dest/lib/.$name.new"
  mv -f -T "$dest/lib/.$name.new" "$dest/lib/$name"
done
# The files keep the package's dates; the stamp tells the build it is done.
touch "$dest/unpacked.stamp"
echo "fetch-wayland-glfw: $(basename "$work"/libglfw3-wayland_*.deb) unpacked into $dest/lib"
