#!/usr/bin/env bash
# Fetches and unpacks the Debian source package of an installed package, in
# the version that is installed, through an apt state of its own: the
# system's apt configuration, lists and cache are never written.
#
# Usage: fetch-debian-source.sh APT_DIR PACKAGE DEST
#   APT_DIR  the private apt state (configuration, lists, cache), made when
#            missing; several fetches may share it
#   PACKAGE  an installed binary package (libpng-dev); its source package
#            (libpng1.6) is fetched
#   DEST     where the unpacked source tree goes; DEST/.fetched records the
#            source package, the version unpacked and the version installed
#
# The installed version is taken where the archive still has it whole;
# otherwise the newest version that fetches whole, and the line printed at
# the end says which. A tree already unpacked for the installed version is
# kept, so a second run needs no network.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 APT_DIR PACKAGE DEST" >&2
  exit 2
fi
apt_dir=$(mkdir -p "$1" && cd "$1" && pwd)
package=$2
dest=$(mkdir -p "$(dirname "$3")" && cd "$(dirname "$3")" && pwd)/$(basename "$3")
me=fetch-debian-source

read -r source installed < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$package" 2>/dev/null) || true
if [ -z "${source:-}" ] || [ -z "${installed:-}" ]; then
  echo "$me: $package is not installed" >&2
  exit 1
fi

# One fetch at a time per apt state: apt locks its lists, and two fetches
# into the same DEST must not interleave.
exec 9>"$apt_dir/lock"
flock 9

if [ -f "$dest/.fetched" ] && grep -qxF "installed=$installed" "$dest/.fetched"; then
  used=$(sed -n 's/^version=//p' "$dest/.fetched")
  echo "$me: $source $used already in $dest"
  exit 0
fi

# What a fetch that was ended left behind.
rm -rf "$(dirname "$dest")/.fetch-$source".*

# The private configuration. The system's apt.conf.d is left out (its
# update hooks act on the system's own lists); a proxy it sets is kept.
# Release files are checked against the system's keyrings, read-only.
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" \
  "$apt_dir/sources.list.d" "$apt_dir/apt.conf.d" "$apt_dir/preferences.d"
system_sources='' system_parts='' apt_http_proxy='' apt_https_proxy=''
eval "$(apt-config shell system_sources Dir::Etc::sourcelist/f system_parts Dir::Etc::sourceparts/d \
  apt_http_proxy Acquire::http::Proxy apt_https_proxy Acquire::https::Proxy)"
{
  echo "Dir::State \"$apt_dir/state\";"
  echo "Dir::Cache \"$apt_dir/cache\";"
  echo "Dir::Etc::SourceList \"$apt_dir/sources.list\";"
  echo "Dir::Etc::SourceParts \"$apt_dir/sources.list.d\";"
  echo "Dir::Etc::Parts \"$apt_dir/apt.conf.d\";"
  echo "Dir::Etc::Main \"/dev/null\";"
  echo "Dir::Etc::Preferences \"/dev/null\";"
  echo "Dir::Etc::PreferencesParts \"$apt_dir/preferences.d\";"
  if [ -n "$apt_http_proxy" ]; then echo "Acquire::http::Proxy \"$apt_http_proxy\";"; fi
  if [ -n "$apt_https_proxy" ]; then echo "Acquire::https::Proxy \"$apt_https_proxy\";"; fi
  # apt drops root for downloading unless told not to; the folders are this
  # state's own, so they stay with the user who runs this.
  if [ "$(id -u)" -eq 0 ]; then echo 'APT::Sandbox::User "root";'; fi
} >"$apt_dir/apt.conf"
export APT_CONFIG="$apt_dir/apt.conf"

# deb-src entries for the archives the system installs from: each enabled
# "deb" entry of its sources, in either format, with the same options.
: >"$apt_dir/sources.list"
if [ -f "$system_sources" ]; then
  awk '$1 == "deb" { $1 = "deb-src"; print }' "$system_sources" >>"$apt_dir/sources.list"
fi
shopt -s nullglob
for list in "$system_parts"/*.list; do
  awk '$1 == "deb" { $1 = "deb-src"; print }' "$list" >>"$apt_dir/sources.list"
done
for stanzas in "$system_parts"/*.sources; do
  awk '
    function flush() {
      if (n && deb && !disabled) {
        print "Types: deb-src"
        for (i = 1; i <= n; i++) print lines[i]
        print ""
      }
      n = 0; deb = 0; disabled = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    tolower($1) == "types:" {
      for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
      next
    }
    tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
    { lines[++n] = $0 }
    END { flush() }
  ' "$stanzas" >"$apt_dir/sources.list.d/$(basename "$stanzas")"
done
shopt -u nullglob

log="$apt_dir/last-fetch.log"
: >"$log"
updated=false
update_lists() {
  updated=true
  # A failing entry (an archive that is down, one without sources) leaves
  # the others' lists usable; whether the package can be had decides.
  apt-get update >>"$log" 2>&1 || echo "$me: apt-get update reported errors (see $log)" >&2
  touch "$apt_dir/state/updated.stamp"
}

# Downloads VERSION and unpacks it into DEST, replacing what was there.
# Fails, leaving DEST alone, when any file is missing or does not match.
fetch_version() {
  local version=$1 work
  work=$(mktemp -d "$(dirname "$dest")/.fetch-$source.XXXXXX") || return 1
  if ! (cd "$work" && apt-get source --download-only -q "$source=$version") >>"$log" 2>&1; then
    rm -rf "$work"
    return 1
  fi
  # apt has checked every file against the archive's signed index, so
  # dpkg-source need not check the uploader's signature (that would take
  # the debian-keyring package).
  if ! dpkg-source --no-check -x "$work"/*.dsc "$work/tree" >>"$log" 2>&1; then
    rm -rf "$work"
    return 1
  fi
  printf 'package=%s\nversion=%s\ninstalled=%s\n' "$source" "$version" "$installed" >"$work/tree/.fetched"
  rm -rf "$dest"
  mv -T "$work/tree" "$dest"
  rm -rf "$work"
}

# The versions the lists offer, newest first.
offered_versions() {
  apt-cache showsrc --only-source "$source" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
    sort_newest_first
}
# Sorts versions read one a line by Debian's version order, newest first.
sort_newest_first() {
  local sorted=() version i placed
  while read -r version; do
    placed=false
    for i in "${!sorted[@]}"; do
      if dpkg --compare-versions "$version" gt "${sorted[$i]}"; then
        sorted=("${sorted[@]:0:$i}" "$version" "${sorted[@]:$i}")
        placed=true
        break
      fi
    done
    $placed || sorted+=("$version")
  done
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

[ -f "$apt_dir/state/updated.stamp" ] || update_lists
used=
if fetch_version "$installed"; then
  used=$installed
elif ! $updated && update_lists && fetch_version "$installed"; then
  used=$installed
else
  while read -r version; do
    [ "$version" = "$installed" ] && continue
    if fetch_version "$version"; then
      used=$version
      break
    fi
  done < <(offered_versions)
fi

if [ -z "$used" ]; then
  cat "$log" >&2
  echo "$me: no version of $source could be fetched whole (installed: $installed)" >&2
  exit 1
fi
if [ "$used" = "$installed" ]; then
  echo "$me: $source $used (the installed version) unpacked into $dest"
else
  echo "$me: $source $used unpacked into $dest (the installed $installed cannot be fetched whole)"
fi
