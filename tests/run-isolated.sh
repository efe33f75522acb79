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

# In a sanitizer build (cmake -DQUORIN_SANITIZE=ON) every process of the test,
# the test program and whatever it starts, writes its sanitizer reports below
# the test's folder; any report fails the test, also one from a process whose
# end the test never looks at. Leaks are checked except where the web engine
# runs (under Xvfb, or QUORIN_NO_LEAK_CHECK=1), whose process-lifetime objects
# are not freed at exit. Options given by the caller come last and win.
here=$(cd "$(dirname "$0")" && pwd)
reports="$root/sanitizer-reports"
mkdir -p "$reports"
leaks=1
if [ "$mode" = xvfb ] || [ -n "${QUORIN_NO_LEAK_CHECK:-}" ]; then leaks=0; fi
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=$leaks:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

if [ "$mode" = xvfb ]; then
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
else
  QT_QPA_PLATFORM=offscreen "$@"
fi
status=$?
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "=== sanitizer report: $(basename "$report") ===" >&2
  cat "$report" >&2
  [ "$status" -ne 0 ] || status=1
done
exit $status
