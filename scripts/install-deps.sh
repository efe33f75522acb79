#!/bin/sh
# Installs every Debian package that building, running and testing the shell
# needs. Safe to run again: it does nothing when all packages are present.
set -eu
PACKAGES="build-essential cmake pkg-config
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtwebengine5-dev libqt5webchannel5-dev
  qml-module-qtwebengine qml-module-qtwebchannel qml-module-qtquick-controls qml-module-qtquick-controls2
  qml-module-qtquick-dialogs qml-module-qtquick-layouts qml-module-qtquick-window2 qml-module-qtquick-localstorage
  qml-module-qtquick2 qml-module-qtmultimedia qml-module-qtqml-models2
  libquazip1-qt5-dev zlib1g-dev libzxing-dev libqt5sql5-sqlite libsqlite3-dev
  qtmultimedia5-dev libqt5multimedia5-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libx11-dev libxtst-dev xvfb xauth dbus-daemon dbus-session-bus-common libgl1-mesa-dri fonts-dejavu-core zip unzip sqlite3 xdg-utils desktop-file-utils libglib2.0-bin python3 openssl curl
  qtbase5-private-dev clang libclang-rt-14-dev"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
