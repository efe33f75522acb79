#!/bin/sh
# run_fuzz_seeds.sh <seed script> <driver>: makes the seeds in a scratch folder
# and runs the fuzz target over them.
set -eu
seeds="${TMPDIR:-/tmp}/qelbox-seeds"
python3 "$1" "$seeds"
"$2" "$seeds"
