#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, as the Windows
# build's emulator (CMAKE_CROSSCOMPILING_EMULATOR) and the Windows tests do.
# The prefix is made the first time (one process at a time makes it; the
# others wait), without Wine's Mono and Gecko, which the project's programs
# do not need and which would ask to be downloaded. The program's exit
# status is this script's.
#
# Usage: wine-run.sh [--stop-server] PREFIX PROGRAM [ARGUMENT...]
#        wine-run.sh --prepare PREFIX
#   --stop-server  ends the prefix's wineserver and every process still in
#                  it once the program has ended (tests do, at their end;
#                  only one user of the prefix may run at a time then)
#   --prepare      only makes the prefix, if it is not there yet
set -uo pipefail

stop_server=false
prepare=false
case "${1:-}" in
  --stop-server) stop_server=true; shift ;;
  --prepare) prepare=true; shift ;;
esac
if { $prepare && [ $# -ne 1 ]; } || { ! $prepare && [ $# -lt 2 ]; }; then
  echo "usage: $0 [--stop-server] PREFIX PROGRAM [ARGUMENT...] | --prepare PREFIX" >&2
  exit 2
fi
export WINEPREFIX=$(realpath -m -- "$1")
shift
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
# Wine turns Linux file names into Windows ones through the locale's
# character set. Without a locale (LANG and LC_* unset, as under cron, in a
# bare container or after `su -`) that is ASCII, and a name outside it
# cannot be opened; Linux file names are UTF-8, so Wine gets a UTF-8 locale
# when the caller's is not one.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi

# wineboot makes the prefix; the mark is written once it is complete.
if [ ! -e "$WINEPREFIX/.velmo-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.velmo-ready" ]; then
      env -u DISPLAY -u WAYLAND_DISPLAY wineboot --init >/dev/null 2>&1 &&
        wineserver -w && touch "$WINEPREFIX/.velmo-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
  if [ ! -e "$WINEPREFIX/.velmo-ready" ]; then
    echo "wine-run: cannot make the Wine prefix $WINEPREFIX (Debian: wine wine64 wine32:i386)" >&2
    exit 125
  fi
fi
$prepare && exit 0

wine "$@"
status=$?
if $stop_server; then
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
fi
exit $status
