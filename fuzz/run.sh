#!/usr/bin/env bash
# Runs the decoder's fuzz target with the limits that say what the decoder
# promises: no single allocation far beyond what a file can fill (the fuzz
# build decodes at most 256 MB, so 320 MB is more than it ever asks for) and
# a peak well below 2 GB.
#
#   fuzz/run.sh replay FUZZER            every kept input in fuzz/regressions, once each
#   fuzz/run.sh explore FUZZER RUN SECS  fuzz for SECS seconds; RUN is the run's folder
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
regressions="$here/regressions"
limits=(-malloc_limit_mb=320 -rss_limit_mb=1024 -timeout=10)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

mode=${1:-}
fuzzer=${2:-}
[ -x "$fuzzer" ] || { echo "usage: fuzz/run.sh replay|explore FUZZER [RUN SECONDS]" >&2; exit 2; }

case "$mode" in
replay)
  shopt -s nullglob
  inputs=("$regressions"/*)
  [ ${#inputs[@]} -gt 0 ] || { echo "fuzz: no kept inputs in $regressions" >&2; exit 1; }
  echo "fuzz: replaying ${#inputs[@]} kept inputs"
  exec "$fuzzer" "${limits[@]}" "${inputs[@]}"
  ;;
explore)
  run=${3:?the run folder}
  seconds=${4:?the seconds to run}
  mkdir -p "$run/corpus" "$run/crashes"
  status=0
  "$fuzzer" "${limits[@]}" -max_total_time="$seconds" -dict="$here/png.dict" \
    -artifact_prefix="$run/crashes/" -print_final_stats=1 \
    "$run/corpus" "$run/seeds" "$regressions" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz: the run failed (status $status). What it found is kept in $run/crashes/:"
    for found in "$run"/crashes/*; do
      [ -e "$found" ] || continue
      echo "  replay it:       $fuzzer ${limits[*]} $found"
      echo "  keep it for good: cp $found $regressions/   (make test then replays it)"
    done
  fi
  exit "$status"
  ;;
*)
  echo "usage: fuzz/run.sh replay|explore FUZZER [RUN SECONDS]" >&2
  exit 2
  ;;
esac
