#!/usr/bin/env bash
# The Debian package and both Windows zips, built twice from two copies of
# the source tree in folders of other names and depths, with one
# SOURCE_DATE_EPOCH (the date of docs/changelog's latest entry), must be the
# same byte for byte. Each copy holds what a clone of the tree would: the
# files git tracks or would track, as they are in the working tree.
#
#   reproducible-build.sh SOURCE BUILD SCRATCH WINEPREFIX WINESERVER
#
# BUILD is the tests' build, whose Debian sources (debian-source/) the copies
# take, so that no network is needed; the Windows builds run their tools in
# the tests' Wine prefix, whose server this ends when it is done (the caller
# holds the prefix alone). SCRATCH is emptied first; on success the copies
# are removed, on failure kept with their build logs.
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 SOURCE BUILD SCRATCH WINEPREFIX WINESERVER" >&2
  exit 2
fi
source=$(realpath "$1") build=$(realpath "$2") scratch=$(realpath -m "$3")
wineprefix=$4 wineserver=$5
me=reproducible-build
jobs=$(nproc 2>/dev/null || echo 2)

stop_wine() {
  WINEPREFIX=$wineprefix "$wineserver" -k 2>/dev/null || true
}
trap stop_wine EXIT

# Not the make of `make test`, whose job server and variables are its own.
unset MAKEFLAGS MFLAGS MAKELEVEL DESTDIR

trailer=$(sed -n 's/^ -- .*>  //p' "$source/docs/changelog" | head -n 1)
SOURCE_DATE_EPOCH=$(date -u -d "$trailer" +%s)
export SOURCE_DATE_EPOCH

rm -rf "$scratch"
mkdir -p "$scratch"
copies=("$scratch/one/velmo" "$scratch/a-second-folder/further/down/src")
version=
for copy in "${copies[@]}"; do
  mkdir -p "$copy/build"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then
        mkdir -p "$copy/$(dirname "$file")"
        cp -P --preserve=mode "$source/$file" "$copy/$file"
      fi
    done
  cp -a "$build/debian-source" "$copy/build/debian-source"
  log=$copy/build.log
  started=$(date +%s)
  if ! { cmake -S "$copy" -B "$copy/build" -DCMAKE_BUILD_TYPE=Release -DVELMO_TESTS=OFF \
           -DVELMO_BENCH=OFF "-DVELMO_WINEPREFIX=$wineprefix" &&
         cmake --build "$copy/build" -j "$jobs" --target package &&
         cmake --build "$copy/build" -j "$jobs" --target windows; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$me: the build in $copy failed (its log: $log)" >&2
    exit 1
  fi
  echo "$me: built in $copy in $(( $(date +%s) - started )) s"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$copy/build/CMakeCache.txt")
done

arch=$(dpkg --print-architecture)
different=0
for artefact in "velmo_${version}_$arch.deb" "velmo-$version-win32.zip" "velmo-$version-win64.zip"; do
  one=${copies[0]}/build/$artefact two=${copies[1]}/build/$artefact
  if [ ! -f "$one" ] || [ ! -f "$two" ]; then
    echo "$me: $artefact was not made in both copies" >&2
    different=1
  elif cmp -s "$one" "$two"; then
    echo "$me: $artefact is the same in both ($(stat -c %s "$one") bytes)"
  else
    different=1
    echo "$me: $artefact differs between $one and $two:" >&2
    for side in "$one" "$two"; do
      unpacked=$side.unpacked
      mkdir -p "$unpacked"
      case $artefact in
      *.deb) dpkg-deb -x "$side" "$unpacked/data"; dpkg-deb -e "$side" "$unpacked/control" ;;
      *.zip) (cd "$unpacked" && cmake -E tar xf "$side") ;;
      esac
    done
    diff -r "$one.unpacked" "$two.unpacked" >&2 || true
    cmp -l "$one" "$two" | head -n 5 >&2 || true
  fi
done
if [ "$different" -ne 0 ]; then
  echo "$me: not reproducible; the copies stay in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
