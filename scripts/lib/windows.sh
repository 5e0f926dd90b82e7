# shellcheck shell=bash
# Windows build and Wine helpers, sourced by scripts/test and scripts/run.
#
#   ui_install_windows_deps   installs the mingw-w64 tool chains (i686 for the
#                             program as it ships, x86_64 for Wine on machines
#                             that cannot run 32-bit code), Wine (32-bit
#                             wine32:i386 and 64-bit wine64) and Xvfb, on
#                             Debian 12 as root or through sudo. Does nothing
#                             when everything is there already.
#   ui_windows_arch           prints win32 when this machine can run 32-bit
#                             x86 programs (so 32-bit Wine works), else win64.
#                             Some virtual machines' kernels cannot.
#   ui_build_windows [ARCH]   configures and builds the preset ARCH (default:
#                             win32, the shipped program; then, when the
#                             machine needs it, win64 too for the tests).
#                             Output: build/ARCH/app/uniqueinstance-demo.exe.
#   ui_wine_prefix_start [ARCH]
#                             makes a fresh Wine prefix of ARCH (default:
#                             ui_windows_arch) in a temp dir, exports
#                             WINEPREFIX, WINEARCH, WINEDEBUG=-all,
#                             WINEDLLOVERRIDES, UI_WINE (the loader to run
#                             .exe files with) and UI_WINDOWS_ARCH, and keeps
#                             a wineserver alive (wineserver -p) for the run.
#                             Needs DISPLAY. About 10-20 s.
#   ui_wine_prefix_stop       stops that wineserver (wineserver -k) and removes
#                             the prefix.
#   ui_windows_bench [RUNS]   the wall time of a forwarded start of the
#                             Windows program under Wine, with a first
#                             instance running, against a baseline in the same
#                             run: bench/win32/forward_baseline.exe, which only
#                             finds the server window and sends the same
#                             WM_COPYDATA. hyperfine, RUNS runs each (default
#                             300); prints the medians and their ratio. Builds
#                             what it needs; starts Xvfb and a prefix unless
#                             DISPLAY and WINEPREFIX are set.
#   ui_windows_run [PARAMS...]
#                             runs the Windows program that this machine can
#                             run (build/ARCH/app/uniqueinstance-demo.exe)
#                             under Wine, in WINEPREFIX when set, else in a
#                             prefix of the user's kept for these runs. Needs
#                             DISPLAY and the build (ui_build_windows).
#
# Wine creates no window without an X display: callers start Xvfb -noreset
# and export DISPLAY before ui_wine_prefix_start.

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

UI_WINE32_LOADER=/usr/lib/wine/wine
UI_WINE64_LOADER=/usr/lib/wine/wine64

ui__windows_deps_present() {
  local tool
  for tool in i686-w64-mingw32-g++ i686-w64-mingw32-windres x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres \
    wineserver Xvfb; do
    command -v "$tool" >/dev/null 2>&1 || return 1
  done
  [ -x "$UI_WINE32_LOADER" ] && [ -x "$UI_WINE64_LOADER" ] &&
    # GoogleTest's sources, which the Windows test programs build from.
    [ -f /usr/src/googletest/CMakeLists.txt ]
}

ui_install_windows_deps() {
  if ui__windows_deps_present; then return 0; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    ui_as_root dpkg --add-architecture i386 || return 1
  fi
  ui_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q || return 1
  ui_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
    wine wine32:i386 wine64 xvfb googletest hyperfine || return 1
  ui__windows_deps_present
}

ui_windows_arch() {
  # The 32-bit loader answers at once when the kernel runs 32-bit code, and
  # fails at once ("Exec format error") when it does not.
  if "$UI_WINE32_LOADER" --version >/dev/null 2>&1; then echo win32; else echo win64; fi
}

ui_build_windows() {
  local root="$UI_ROOT" arch archs
  if [ -n "${1:-}" ]; then
    archs="$1"
  else
    archs="win32"
    [ "$(ui_windows_arch)" = win64 ] && archs="win32 win64"
  fi
  for arch in $archs; do
    (cd "$root" && cmake --preset "$arch" >/dev/null && cmake --build --preset "$arch") || return 1
  done
}

UI_WINE_PREFIX_OWNED=""

ui_wine_prefix_start() {
  if [ -z "${DISPLAY:-}" ]; then
    echo "ui_wine_prefix_start: DISPLAY is not set; Wine needs an X display" >&2
    return 1
  fi
  local arch="${1:-$(ui_windows_arch)}" dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/uniqueinstance-wine.XXXXXX")" || return 1
  UI_WINE_PREFIX_OWNED="$dir"
  export UI_WINDOWS_ARCH="$arch"
  export WINEPREFIX="$dir/prefix"
  export WINEARCH="$arch"
  export WINEDEBUG=-all
  # No Mono or Gecko installers and no desktop menu entries in a test prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ "$arch" = win32 ]; then
    export UI_WINE="$UI_WINE32_LOADER"
  else
    export UI_WINE="$UI_WINE64_LOADER"
  fi
  # A 64-bit prefix on a machine without 32-bit support cannot set up its
  # 32-bit half; wineboot reports that and the prefix still works for
  # 64-bit programs.
  "$UI_WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
  # The setup's server writes the registry when it ends; then one is kept up
  # between the programs of the run.
  wineserver -w
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "ui_wine_prefix_start: wineboot did not create $WINEPREFIX" >&2
    return 1
  fi
  wineserver -p </dev/null >/dev/null 2>&1
}

ui_wine_prefix_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [ -n "$UI_WINE_PREFIX_OWNED" ]; then
    rm -rf "$UI_WINE_PREFIX_OWNED"
    UI_WINE_PREFIX_OWNED=""
  fi
  unset WINEPREFIX WINEARCH UI_WINE UI_WINDOWS_ARCH
}

ui_windows_run() {
  local root="$UI_ROOT" arch loader
  arch="${UI_WINDOWS_ARCH:-$(ui_windows_arch)}"
  loader="$UI_WINE32_LOADER"
  [ "$arch" = win64 ] && loader="$UI_WINE64_LOADER"
  if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="${XDG_DATA_HOME:-$HOME/.local/share}/uniqueinstance-demo/wine-$arch"
    export WINEARCH="$arch"
    mkdir -p "$(dirname "$WINEPREFIX")"
  fi
  WINEDEBUG="${WINEDEBUG:--all}" "$loader" "$root/build/$arch/app/uniqueinstance-demo.exe" "$@"
}

ui_windows_bench() {
  local runs="${1:-300}" root="$UI_ROOT" arch dir work first="" own_xvfb="" own_prefix="" status=0
  arch="${UI_WINDOWS_ARCH:-$(ui_windows_arch)}"
  ui_build_windows "$arch" >/dev/null || return 1
  dir="$root/build/$arch"
  if [ -z "${DISPLAY:-}" ]; then
    ui_start_xvfb || return 1
    own_xvfb=1
  fi
  if [ -z "${WINEPREFIX:-}" ]; then
    ui_wine_prefix_start "$arch" || return 1
    own_prefix=1
  else
    export UI_WINE="${UI_WINE:-$([ "$arch" = win32 ] && echo "$UI_WINE32_LOADER" || echo "$UI_WINE64_LOADER")}"
    # Every timed start meets a wineserver that is already up.
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  work="$(mktemp -d)"
  (
    set -e
    local client="$dir/tests/win32/wintestclient.exe"
    "$UI_WINE" "$dir/app/uniqueinstance-demo.exe" first >/dev/null 2>&1 &
    first=$!
    trap '"$UI_WINE" "$client" find UniqueInstanceForm Form1 close >/dev/null 2>&1; wait $first' EXIT
    # The first instance's window shows once its server window exists.
    "$UI_WINE" "$client" find UniqueInstanceForm Form1 >/dev/null
    echo "== forwarded start under Wine ($arch): the program vs a minimal Win32 client =="
    # Rounds that take turns, so that a drift of the machine's speed during
    # the run weighs on both alike; the medians are over all runs.
    local rounds=5 round
    [ "$runs" -lt 10 ] && rounds=1
    for round in $(seq 1 "$rounds"); do
      hyperfine -N --style basic --warmup 10 --runs $(((runs + rounds - 1) / rounds)) \
        --export-json "$work/forward-$round.json" \
        -n program "'$UI_WINE' '$dir/app/uniqueinstance-demo.exe' alpha beta gamma" \
        -n baseline "'$UI_WINE' '$dir/bench/win32/forward_baseline.exe' 3 'alpha|beta|gamma|'"
    done
    # Both really were forwarded: the first instance lists the last one's
    # parameters.
    local memo
    memo="$("$UI_WINE" "$client" find UniqueInstanceForm Form1 memo)"
    case "$memo" in
      *"memo $(printf 'UniInstanceOtherInstance' | od -An -tx1 | tr -d ' \n')"*) ;;
      *) echo "ui_windows_bench: the first instance did not receive the forwarded starts" >&2; exit 1 ;;
    esac
    python3 - "$work"/forward-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
p, b = statistics.median(times["program"]), statistics.median(times["baseline"])
print(f"forwarded start median under Wine: program {p*1e3:.1f} ms, baseline {b*1e3:.1f} ms, "
      f"ratio {p/b:.2f} (target <= 1.3x; {len(times['program'])} runs each)")
PY
  ) || status=1
  rm -rf "$work"
  [ -n "$own_prefix" ] && ui_wine_prefix_stop
  [ -n "$own_xvfb" ] && ui_stop_xvfb
  return $status
}
