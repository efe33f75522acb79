#!/bin/sh
# Builds the shell and starts it on the bundled demo content, which the build
# places beside the program (build/bin/data.bin and build/bin/qelshell.config).
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
# Chromium refuses to run as root without its sandbox switched off.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting under Xvfb (nothing will be visible)." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" build/bin/quorin-tesvial "$@"
fi
exec build/bin/quorin-tesvial "$@"
