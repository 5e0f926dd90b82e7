#!/bin/bash
# A test run in the guest (scripts/lib/guest.sh): the Wine tests of the
# Linux build (ctest -L wine in SRC/build/linux) on the 32-bit build
# (SRC/build/win32), in the image's Wine prefix PREFIX. Exits with ctest's
# status.
#
#   guest-run-tests.sh SRC PREFIX
#
# SRC is the project's checkout, which the guest mounts at the same path as
# the host has it, so that the programs built there run here unchanged.
src=$1
prefix=$2
. "$src/scripts/lib/windows.sh"
Xvfb :7 -noreset -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 600); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
export DISPLAY=:7
ui_wine_env win32 "$prefix"
# The Windows programs run from the guest's own disk: loaded from the shared
# folder, the larger ones came up with pages of zeros in their code.
mkdir -p /tmp/win32
(cd "$src/build/win32" && find app tests -name '*.exe' -exec cp --parents {} /tmp/win32/ \;)
export UI_WINDOWS_BUILD_DIR=/tmp/win32
# Every start is slow under emulation: the tests' waits stretch.
export UI_TEST_TIME_SCALE=4
"$UI_WINE" --version
wineserver -p </dev/null >/dev/null 2>&1
cd "$src/build/linux" || exit 1
ctest -L wine --output-on-failure -j1
status=$?
wineserver -k
kill $xvfb
exit $status
