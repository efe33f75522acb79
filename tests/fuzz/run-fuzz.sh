#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (into ./build-fuzz) and
# runs every one of them at the same time for a fixed time.
#
#   sh tests/fuzz/run-fuzz.sh [seconds] [name...]
#
# seconds: how long each target runs (default 60, what CI uses); names: only
# these targets (fuzz_<name>), default all. Each target starts from the seeds
# of tests/fuzz/seeds/make_<name>.py and from what earlier runs found
# (build-fuzz/fuzz-corpus/<name>/, kept between runs), after running its
# regression inputs (tests/fuzz/regressions/<name>/). A failing input is
# written to build-fuzz/fuzz-artifacts/<name>/; add it to
# tests/fuzz/regressions/<name>/ with a fix, so that the suite replays it.
# FUZZ_FLAGS adds libFuzzer options, e.g. FUZZ_FLAGS=-fork=4 for four
# processes per target in a long run.
set -eu
cd "$(dirname "$0")/../.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(pwd)
build="$root/build-fuzz"

sh scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz-targets -j "${BUILD_JOBS:-$(nproc)}"

names="$*"
if [ -z "$names" ]; then
  for src in tests/fuzz/fuzz_*.cpp; do
    [ -e "$src" ] || continue
    n=$(basename "$src" .cpp)
    names="$names ${n#fuzz_}"
  done
fi

pids=""
for name in $names; do
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  if [ -f "tests/fuzz/seeds/make_$name.py" ]; then
    python3 "tests/fuzz/seeds/make_$name.py" "$corpus"
  fi
  regressions=""
  [ -d "tests/fuzz/regressions/$name" ] && regressions="tests/fuzz/regressions/$name"
  (
    set +e
    if [ -n "$regressions" ]; then
      sh tests/run-isolated.sh "$build/fuzz/fuzz_$name" -runs=0 -artifact_prefix="$artifacts/" "$root/$regressions" >"$log.regressions" 2>&1 \
        || { echo "fuzz_$name: a regression input fails"; cat "$log.regressions"; exit 1; }
    fi
    sh tests/run-isolated.sh "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" ${FUZZ_FLAGS:-} "$corpus" >"$log" 2>&1
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
      echo "fuzz_$name: FAILED (status $status); input in $artifacts; log:"
      tail -n 60 "$log"
      exit 1
    fi
    # The number of runs: from the final statistics, or in fork mode (which
    # prints none) from the last status line of the jobs, "#<runs>: cov: ...".
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*: cov:' "$log" | tail -n 1 | tr -dc '0-9')
    echo "fuzz_$name: passed (${runs:-?} runs in ${seconds}s)"
  ) &
  pids="$pids $!"
done

failed=0
for pid in $pids; do
  wait "$pid" || failed=1
done
exit $failed
