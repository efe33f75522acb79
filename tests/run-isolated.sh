#!/bin/sh
# Runs one test program with a private HOME, XDG folders and TMPDIR, so that no
# test touches the user's files or another test's. With --xvfb the test (and
# every program it starts) gets its own X server.
set -u
mode=plain
if [ "${1:-}" = "--xvfb" ]; then mode=xvfb; shift; fi

root=$(mktemp -d "${TMPDIR:-/tmp}/quorin-test.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
export TMPDIR="$root/tmp"
export QTWEBENGINE_DISABLE_SANDBOX=1
export QUORIN_TEST_ROOT="$root"

if [ "$mode" = xvfb ]; then
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
else
  QT_QPA_PLATFORM=offscreen "$@"
fi
status=$?
exit $status
