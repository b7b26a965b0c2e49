#!/bin/sh
# bench-smoke: runs one benchmark program through once, its benchmarks in a
# shuffled order (random interleaving) with a tiny minimum time. Fails when
# the program fails or any benchmark reports an error; one that hangs runs
# into the test's time-out. The order differs from run to run: the output
# lists it, so a failure that depends on it can be replayed with the same
# filter and order by hand.
set -u
program=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/qz_bench_smoke.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT
QZ_BENCH_SMOKE=1 "$program" --benchmark_enable_random_interleaving=true --benchmark_min_time=0.001 \
  --benchmark_color=false "$@" >"$log" 2>&1
status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  echo "bench-smoke: $program ended with status $status"
  exit 1
fi
if grep -q "ERROR OCCURRED" "$log"; then
  echo "bench-smoke: benchmarks reported errors:"
  grep "ERROR OCCURRED" "$log"
  exit 1
fi
