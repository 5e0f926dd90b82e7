#!/bin/bash
# The guest image's first boot (scripts/lib/guest.sh): makes the 32-bit Wine
# prefix that every test run in the guest starts from, on the image itself.
#
#   guest-make-prefix.sh SRC PREFIX
#
# SRC is the project's checkout as the guest mounts it (for the Wine
# environment of scripts/lib/windows.sh), PREFIX the prefix to make.
set -e
src=$1
prefix=$2
. "$src/scripts/lib/windows.sh"
"$(ui_wine_loader win32)" --version
# Wine makes no windows, not even wineboot's, without an X display; the
# guest has only this job on it.
Xvfb :7 -noreset -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 600); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
export DISPLAY=:7
ui_wine_env win32 "$prefix"
mkdir -p "$(dirname "$WINEPREFIX")"
start=$(date +%s)
"$UI_WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
wineserver -w
test -f "$WINEPREFIX/system.reg"
echo "32-bit Wine prefix made in $(($(date +%s) - start)) s"
kill $xvfb
