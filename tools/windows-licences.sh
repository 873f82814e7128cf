#!/usr/bin/env bash
# Writes the licence texts of everything linked into a Windows velmo.exe,
# worked out from the linker's map of that link (ld -Map): every object file
# and library the linker loaded, other than velmo's own, and the licence
# text of where it came from.
#
# Usage: windows-licences.sh MAP BUILD_DIR LICENSE OUTPUT [MANIFEST=SOURCE ...]
#   MAP        the linker's map of velmo.exe
#   BUILD_DIR  the build folder velmo.exe was linked in: what the link took
#              from there (given relative to it, or inside it) is velmo's own
#   LICENSE    velmo's licence, which comes first
#   OUTPUT     the text written, with Windows line ends
#   MANIFEST=SOURCE  a library the build made itself: the install manifest
#              of its build and its unpacked Debian source package (with the
#              .fetched record of tools/fetch-debian-source.sh); the files
#              the manifest lists take the source's debian/copyright
#
# Everything else must belong to an installed Debian package, whose
# /usr/share/doc/PACKAGE/copyright is taken. A file that is neither fails
# the run, naming the file.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 MAP BUILD_DIR LICENSE OUTPUT [MANIFEST=SOURCE ...]" >&2
  exit 2
fi
map=$1 build_dir=$(cd "$2" && pwd) licence=$3 output=$4
shift 4
me=windows-licences

# Where each file of the link comes from: "KEY<TAB>FILE" lines, KEY naming
# the source of its licence text (velmo, source:DIR or package:NAME).
origins=$(mktemp)
trap 'rm -f "$origins" "$output.tmp"' EXIT

loaded=$(sed -n 's/^LOAD //p' "$map")
if [ -z "$loaded" ]; then
  echo "$me: $map lists no file the linker loaded" >&2
  exit 1
fi
while read -r file; do
  # ld's own name for the import tables it makes.
  [ "$file" = "dll stuff" ] && continue
  case $file in
  /*) path=$(realpath -s -m "$file") ;;
  *) path=$(realpath -s -m "$build_dir/$file") ;;
  esac
  case $path in
  "$build_dir"/*)
    printf 'velmo\t%s\n' "$(basename "$path")" >>"$origins"
    continue
    ;;
  esac
  key=
  for pair in "$@"; do
    manifest=${pair%%=*} source=${pair#*=}
    if grep -qxF "$path" "$manifest"; then
      key=source:$source
      break
    fi
  done
  if [ -z "$key" ]; then
    # dpkg knows the path the package installed; the linker may have been
    # given it through a symbolic link.
    for candidate in "$path" "$(realpath -m "$path")"; do
      package=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | sed 's/:.*//') || true
      if [ -n "$package" ]; then
        key=package:$package
        break
      fi
    done
  fi
  if [ -z "$key" ]; then
    echo "$me: no licence text for $path: neither a library the build made nor a Debian package's" >&2
    exit 1
  fi
  printf '%s\t%s\n' "$key" "$(basename "$path")" >>"$origins"
done <<<"$loaded"

# The files taken from one origin, in one line.
files_of() {
  awk -F '\t' -v key="$1" '$1 == key { print $2 }' "$origins" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# The licence text, with what it covers, of each origin; origins whose text
# is the same file's share one section (gcc's and g++'s packages do).
{
  echo "The licences of velmo.exe"
  echo
  echo "velmo.exe is velmo, under the licence below, linked statically with the"
  echo "libraries and runtime files after it. Each section names the files of the"
  echo "link it covers and the Debian package its text comes from."
  echo
  echo "========================================================================"
  echo "velmo"
  echo "========================================================================"
  echo
  cat "$licence"

  declare -A section_of=() names_of=() covered_by=()
  order=()
  while read -r key; do
    case $key in
    velmo) continue ;;
    source:*)
      source=${key#source:}
      text=$source/debian/copyright
      name=$(sed -n 's/^package=//p' "$source/.fetched")
      version=$(sed -n 's/^version=//p' "$source/.fetched")
      title="the Debian source package $name $version"
      ;;
    package:*)
      name=${key#package:}
      text=/usr/share/doc/$name/copyright
      version=$(dpkg-query -W -f='${Version}' "$name")
      title="the Debian package $name $version"
      ;;
    esac
    if [ ! -s "$text" ]; then
      echo "$me: $text, the licence text of $title, is missing" >&2
      exit 1
    fi
    sum=$(sha256sum <"$text" | cut -d ' ' -f 1)
    if [ -z "${section_of[$sum]:-}" ]; then
      section_of[$sum]=$text
      order+=("$sum")
    fi
    names_of[$sum]="${names_of[$sum]:-}${names_of[$sum]:+, }$title"
    covered_by[$sum]="${covered_by[$sum]:-}${covered_by[$sum]:+ }$(files_of "$key")"
  done < <(cut -f 1 "$origins" | sort -u)

  for sum in "${order[@]}"; do
    echo
    echo "========================================================================"
    echo "$(tr ' ' '\n' <<<"${covered_by[$sum]}" | sort -u | tr '\n' ' ' | sed 's/ $//')"
    echo "from ${names_of[$sum]}"
    echo "========================================================================"
    echo
    cat "${section_of[$sum]}"
  done
} | sed 's/\r$//; s/$/\r/' >"$output.tmp"
mv "$output.tmp" "$output"
