#!/bin/sh
# Runs one test program with a private HOME, XDG folders and TMPDIR, so that no
# test touches the user's files or another test's, under a D-Bus session bus of
# its own. With --xvfb the test (and every program it starts) gets its own X
# server, on a display number that the server picks itself.
set -u
mode=plain
if [ "${1:-}" = "--xvfb" ]; then mode=xvfb; shift; fi

root=$(mktemp -d "${TMPDIR:-/tmp}/quorin-test.XXXXXX") || exit 1
xserver=""
cleanup() {
  if [ -n "$xserver" ]; then
    kill "$xserver" 2>/dev/null
    wait "$xserver" 2>/dev/null
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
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

# The X server: Xvfb itself chooses a display number that no other server
# holds and writes it to the file once it accepts connections (-displayfd), so
# tests started together never race for a number. Clients need the cookie.
start_xserver() {
  export XAUTHORITY="$root/xauthority"
  cookie=$(mcookie)
  : >"$XAUTHORITY"
  xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || return 1
  Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x800x24 -nolisten tcp \
    3>"$root/display" >"$root/xvfb.log" 2>&1 &
  xserver=$!
  waited=0
  while ! grep -q '^[0-9][0-9]*$' "$root/display" 2>/dev/null; do
    if ! kill -0 "$xserver" 2>/dev/null || [ "$waited" -ge 600 ]; then
      echo "run-isolated.sh: the X server did not start:" >&2
      cat "$root/xvfb.log" >&2
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  display=":$(head -n 1 "$root/display")"
  xauth -q -f "$XAUTHORITY" add "$display" MIT-MAGIC-COOKIE-1 "$cookie" || return 1
  export DISPLAY="$display"
}

# The session bus: without one, the first use of D-Bus (Qt's accessibility
# bridge, as the web view starts) makes libdbus fork the many-threaded program
# to start a bus, and that fork can deadlock before its exec. dbus-run-session
# gives the test and everything it starts a bus of its own, ended with it.
unset DBUS_SESSION_BUS_ADDRESS
if [ "$mode" = xvfb ]; then
  start_xserver || exit 1
  dbus-run-session -- "$@"
else
  unset DISPLAY
  QT_QPA_PLATFORM=offscreen dbus-run-session -- "$@"
fi
status=$?
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "=== sanitizer report: $(basename "$report") ===" >&2
  cat "$report" >&2
  [ "$status" -ne 0 ] || status=1
done
exit $status
