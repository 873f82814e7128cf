#!/usr/bin/env bash
# Runs the decoder's fuzz target with the limits that say what the decoder
# promises: no single allocation far beyond what a file can fill (the fuzz
# build decodes at most 256 MB, so 320 MB is more than it ever asks for) and
# a peak well below 2 GB.
#
#   fuzz/run.sh replay FUZZER            every kept input in fuzz/regressions, once each
#   fuzz/run.sh check FUZZER RUN         a bounded run that gives one answer for one
#                                        commit: a fixed seed and number of inputs
#   fuzz/run.sh explore FUZZER RUN SECS  fuzz at random for SECS seconds
#
# RUN is the run's folder; RUN/seeds holds the seeds. Each run starts from
# them and the kept inputs, in a fresh RUN/corpus; what fails is kept in
# RUN/crashes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
regressions="$here/regressions"
limits=(-malloc_limit_mb=320 -rss_limit_mb=1024 -timeout=10)
# The bounded run. Only what the inputs decide steers it: no re-reading of
# the corpus on a clock, no comparison operands (they hold stack
# addresses); the build leaves out stack-depth coverage for the same reason.
check_seed=1
check_runs=50000
check_options=(-seed="$check_seed" -runs="$check_runs" -reload=0 -use_cmp=0 -use_value_profile=0)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

usage() {
  echo "usage: fuzz/run.sh replay FUZZER | check FUZZER RUN | explore FUZZER RUN SECONDS" >&2
  exit 2
}

mode=${1:-}
fuzzer=${2:-}
[ -x "$fuzzer" ] || usage

# Runs the fuzzer from the seeds and the kept inputs with OPTIONS; on a
# failure, says how to replay and keep what it found.
fuzz_from_seeds() {
  local run=$1 status=0
  shift
  [ -d "$run/seeds" ] || { echo "fuzz: no seeds in $run/seeds" >&2; exit 2; }
  rm -rf "$run/corpus" "$run/crashes"
  mkdir -p "$run/corpus" "$run/crashes"
  # The inputs in the order of their names: libFuzzer then orders them by
  # size and by the seed alone, not by how the file system lists a folder.
  local inputs
  inputs=$(shopt -s nullglob; printf '%s\n' "$run"/seeds/* "$regressions"/* | LC_ALL=C sort | paste -s -d, -)
  printf '%s' "$inputs" >"$run/seed-inputs"
  "$fuzzer" "${limits[@]}" "$@" -dict="$here/png.dict" -artifact_prefix="$run/crashes/" \
    -print_final_stats=1 -seed_inputs=@"$run/seed-inputs" "$run/corpus" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz: the run failed (status $status). What it found is kept in $run/crashes/:"
    for found in "$run"/crashes/*; do
      [ -e "$found" ] || continue
      echo "  replay it:        $fuzzer ${limits[*]} $found"
      echo "  keep it for good: cp $found $regressions/   (make test then replays it)"
    done
  fi
  return "$status"
}

case "$mode" in
replay)
  shopt -s nullglob
  inputs=("$regressions"/*)
  [ ${#inputs[@]} -gt 0 ] || { echo "fuzz: no kept inputs in $regressions" >&2; exit 1; }
  echo "fuzz: replaying ${#inputs[@]} kept inputs"
  exec "$fuzzer" "${limits[@]}" "${inputs[@]}"
  ;;
check)
  [ $# -eq 3 ] || usage
  fuzz_from_seeds "$3" "${check_options[@]}"
  ;;
explore)
  [ $# -eq 4 ] || usage
  fuzz_from_seeds "$3" -max_total_time="$4"
  ;;
*)
  usage
  ;;
esac
