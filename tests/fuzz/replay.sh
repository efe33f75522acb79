#!/bin/sh
# replay.sh <target program> <name>: runs a fuzz target (built with the
# replaying driver) over the seeds that seeds/make_<name>.py makes and the kept
# regression inputs of regressions/<name>/. A target without either runs on
# nothing and passes.
set -eu
program=$1
name=$2
here=$(cd "$(dirname "$0")" && pwd)
inputs=""
seeds="${TMPDIR:-/tmp}/seeds-$name"
if [ -f "$here/seeds/make_$name.py" ]; then
  rm -rf "$seeds"
  python3 "$here/seeds/make_$name.py" "$seeds"
  inputs="$seeds"
fi
if [ -d "$here/regressions/$name" ]; then
  inputs="$inputs $here/regressions/$name"
fi
# shellcheck disable=SC2086
exec "$program" $inputs
