#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) into ./build-asan and runs every test there, the whole-program tests
# included. A sanitizer report from any process of a test fails the test
# (tests/run-isolated.sh); leaks are checked except where the web engine runs.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
cd build-asan
# Checked processes take more memory and time: half as many at once.
jobs=$(( $(nproc) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
ctest --output-on-failure -j "$jobs" --timeout 900
