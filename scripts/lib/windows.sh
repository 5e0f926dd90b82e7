# shellcheck shell=bash
# Windows build and Wine helpers, sourced by scripts/test, scripts/run,
# scripts/bench and scripts/package.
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
#   ui_build_windows_strict   the strict Windows build (preset win32-strict,
#                             tests/windows/strict/strict.cmake): the Windows
#                             sources and the public headers compiled as the
#                             Windows SDK's headers take them (UNICODE, the
#                             min and max macros), a program's file that
#                             includes <windows.h> before and after the
#                             headers linked, and the headers checked against
#                             the names of <windows.h>. Fails on the first
#                             that does not build; reports every one.
#   ui_wine_env ARCH PREFIX   exports the environment of every Wine run of
#                             the project: WINEPREFIX=PREFIX, WINEARCH and
#                             UI_WINDOWS_ARCH=ARCH, UI_WINE (the loader for
#                             ARCH, to run .exe files with), WINEDEBUG (-all
#                             unless set) and WINEDLLOVERRIDES. The scripts
#                             here, the guest's jobs (scripts/lib/guest-*.sh)
#                             and the Wine tests' own prefix (tests/windows,
#                             through ui_wine_prefix_start) all take it.
#   ui_wine_loader ARCH       prints the Wine loader for ARCH.
#   ui_wine_prefix_start [ARCH]
#                             makes a fresh Wine prefix of ARCH (default:
#                             ui_windows_arch) in a temp dir, with the
#                             environment of ui_wine_env, and keeps a
#                             wineserver alive (wineserver -p) for the run.
#                             Needs DISPLAY. About 10-20 s.
#   ui_wine_prefix_stop       stops that wineserver (wineserver -k) and removes
#                             the prefix.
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
    [ -f /usr/src/googletest/CMakeLists.txt ] &&
    # The locales' sources, which the Wine tests make the locales of other
    # code pages from (Wine takes its code page from the locale).
    [ -f /usr/share/i18n/locales/ja_JP ]
}

ui_install_windows_deps() {
  if ui__windows_deps_present; then return 0; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    ui_as_root dpkg --add-architecture i386 || return 1
  fi
  ui_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q || return 1
  ui_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
    wine wine32:i386 wine64 xvfb googletest hyperfine locales || return 1
  ui__windows_deps_present
}

ui_wine_loader() {
  if [ "$1" = win32 ]; then echo "$UI_WINE32_LOADER"; else echo "$UI_WINE64_LOADER"; fi
}

ui_wine_env() {
  local arch=$1 prefix=$2
  export UI_WINDOWS_ARCH="$arch" WINEARCH="$arch" WINEPREFIX="$prefix"
  UI_WINE=$(ui_wine_loader "$arch")
  export UI_WINE
  # Wine's own diagnostics only when asked for (WINEDEBUG=+relay, say).
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono or Gecko installers and no desktop menu entries in a prefix of
  # ours.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

ui_windows_arch() {
  # The 32-bit loader answers at once when the kernel runs 32-bit code, and
  # fails at once ("Exec format error") when it does not.
  if "$UI_WINE32_LOADER" --version >/dev/null 2>&1; then echo win32; else echo win64; fi
}

ui_build_windows() {
  local arch archs
  if [ -n "${1:-}" ]; then
    archs="$1"
  else
    archs="win32"
    [ "$(ui_windows_arch)" = win64 ] && archs="win32 win64"
  fi
  for arch in $archs; do
    ui_build_preset "$arch" || return 1
  done
}

ui_build_windows_strict() {
  ui_configure_preset win32-strict || return 1
  (cd "$UI_ROOT" && cmake --build --preset win32-strict -- -k 0)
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
  ui_wine_env "$arch" "$dir/prefix"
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
  local arch prefix
  arch="${UI_WINDOWS_ARCH:-$(ui_windows_arch)}"
  # A prefix of the user's kept for these runs, unless one is set.
  prefix="${WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/uniqueinstance-demo/wine-$arch}"
  mkdir -p "$(dirname "$prefix")"
  ui_wine_env "$arch" "$prefix"
  "$UI_WINE" "$UI_ROOT/build/$arch/app/uniqueinstance-demo.exe" "$@"
}
