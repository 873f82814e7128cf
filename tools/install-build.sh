#!/usr/bin/env bash
# `make install` and `make uninstall`: installs velmo from a build folder,
# and takes away exactly what that install put in place.
#
#   tools/install-build.sh install BUILD PREFIX JOBS
#   tools/install-build.sh uninstall BUILD
#
# install builds the viewer first where it is missing or out of date, as
# the owner of the build folder (or, before there is one, of the folder it
# goes in), so that `sudo make install` after a user's `make` leaves no file
# of root's in the user's build: only `cmake --install` runs as root, and
# the install manifest it writes is handed back to the build's owner. A
# prefix that cannot be written is said in one line, before anything is
# built. DESTDIR, from the environment, stages the install elsewhere.
#
# BUILD/install_record.txt keeps what the installs did, one block each,
# added to what earlier installs since the last uninstall wrote: the
# DESTDIR it was staged in ("destdir DIR", DIR empty for none), the files
# CMake's install manifest (BUILD/install_manifest.txt) lists ("file PATH"
# each, under the prefix) and the folders it made ("folder PATH" each). The
# record is a copy because any `cmake --install` or `cpack` of the build,
# such as the tests', writes the manifest anew; `make clean` keeps it.
# uninstall removes the files of every block under its DESTDIR, then those
# folders where they are empty, so folders that were there before, and what
# others put in them, stay. Where it cannot write, it says so in one line
# and removes nothing.
set -euo pipefail

me=install
usage() {
  echo "usage: $0 install BUILD PREFIX JOBS | uninstall BUILD" >&2
  exit 2
}
[ $# -ge 2 ] || usage
action=$1 build=$(realpath -m "$2")
cd "$(dirname "$0")/.."
manifest=$build/install_manifest.txt
record=$build/install_record.txt

# The nearest folder of PATH that exists.
existing_ancestor() {
  local path=$1
  while [ ! -e "$path" ]; do
    path=$(dirname "$path")
  done
  printf '%s\n' "$path"
}

# Runs the command as the owner of the build: that user, when this runs as
# root for another; otherwise whoever runs it.
as_build_owner() {
  if [ "$(id -u)" -eq 0 ] && [ "$owner" != root ]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

install_build() {
  [ $# -eq 2 ] || usage
  local prefix=$1 jobs=$2 destination line folder
  case $prefix in
  /*) ;;
  *) echo "$me: the prefix must be an absolute path, not $prefix" >&2; exit 2 ;;
  esac
  destination=${DESTDIR:-}$prefix
  if [ ! -w "$(existing_ancestor "$destination")" ]; then
    echo "$me: cannot write to $(existing_ancestor "$destination"); run: sudo make install${DESTDIR:+ DESTDIR=$DESTDIR} PREFIX=$prefix" >&2
    exit 1
  fi

  owner=$(stat -c %U "$(existing_ancestor "$build")")
  tools/install-deps.sh viewer
  if [ ! -f "$build/CMakeCache.txt" ]; then
    as_build_owner cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMO_TESTS=OFF -DVELMO_BENCH=OFF
  fi
  # What the install takes, brought up to date; nothing else of the build.
  as_build_owner cmake --build "$build" -j "$jobs" --target velmo man_page doc_files

  # Whatever happens below, the manifest and the list of folders are the
  # build owner's.
  trap 'hand_back; rm -rf "${staging:-}"' EXIT

  # The files the install will put in place, learnt from an install into a
  # staging folder of its own; their folders that are missing now are the
  # ones it makes.
  staging=$(as_build_owner mktemp -d)
  DESTDIR=$staging as_build_owner cmake --install "$build" --prefix "$prefix" >/dev/null
  : >"$staging/folders"
  while read -r line || [ -n "$line" ]; do
    folder=$(dirname "${DESTDIR:-}$line")
    while [ ! -e "$folder" ]; do
      echo "$folder" >>"$staging/folders"
      folder=$(dirname "$folder")
    done
  done <"$manifest"

  cmake --install "$build" --prefix "$prefix"
  {
    echo "destdir ${DESTDIR:-}"
    # (awk ends the manifest's last line, which CMake leaves open.)
    awk '/^\// { print "file " $0 }' "$manifest"
    sort -u "$staging/folders" | sed 's/^/folder /'
  } >>"$record"
}

hand_back() {
  if [ "$(id -u)" -eq 0 ] && [ "$owner" != root ]; then
    for file in "$manifest" "$record"; do
      if [ -e "$file" ]; then chown "$owner:" "$file"; fi
    done
  fi
}

uninstall_build() {
  [ $# -eq 0 ] || usage
  local files folders path parent
  if [ ! -f "$record" ]; then
    echo "$me: nothing to uninstall: $record is missing (make install writes it)" >&2
    exit 1
  fi
  # Every file of every install, under the DESTDIR it was staged in.
  files=$(awk -v me="$me" -v record="$record" '
    /^destdir / { destdir = substr($0, 9); next }
    /^file / {
      file = substr($0, 6)
      if (file !~ /^\//) {
        printf "%s: %s names %s, not an absolute path; nothing removed\n", me, record, file >"/dev/stderr"
        exit 1
      }
      print destdir file
    }' "$record")
  # Deepest first, so that a folder's own folders go before it.
  folders=$(sed -n 's/^folder //p' "$record" | sort -ru)

  # What is there to remove needs its folder writable, or nothing is.
  while read -r path; do
    [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; } || continue
    parent=$(dirname "$path")
    if [ ! -w "$parent" ]; then
      echo "$me: cannot write to $parent; run: sudo make uninstall" >&2
      exit 1
    fi
  done <<<"$files"$'\n'"$folders"

  while read -r path; do
    [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; } || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      echo "$me: $path is a folder now, left in place" >&2
      continue
    fi
    rm -f -- "$path"
    echo "-- Removed: $path"
  done <<<"$files"
  while read -r path; do
    if [ -n "$path" ] && [ -d "$path" ] && rmdir -- "$path" 2>/dev/null; then
      echo "-- Removed: $path/"
    fi
  done <<<"$folders"
  rm -f -- "$record"
}

case $action in
install) shift 2; install_build "$@" ;;
uninstall) shift 2; uninstall_build "$@" ;;
*) usage ;;
esac
