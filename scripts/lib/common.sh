# Shared by scripts/run, scripts/test and scripts/bench: installs what the
# Linux build needs (Debian 12 packages, idempotently) and starts a virtual X
# server when asked.

UI_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

ui_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages given that are not installed yet.
ui_apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  ui_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  ui_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

ui_install_linux_deps() {
  ui_apt_install cmake ninja-build g++ pkg-config qt6-base-dev libxcb1-dev libx11-dev \
    libgtest-dev libgmock-dev googletest libbenchmark-dev \
    xvfb xauth xdotool xclip x11-utils hyperfine util-linux passwd fonts-dejavu-core
  # Flatpak-like sandboxes for the tests of where instances meet
  ui_apt_install bubblewrap
  # Window managers that the tests bring the window to the front under
  ui_apt_install metacity openbox
  # KWin and xfwm4 as X11 window managers (each on a session bus of its own; xfwm4 reads its settings through xfconf)
  ui_apt_install kwin-x11 xfwm4 xfconf
  # mutter as an X11 window manager and as a headless Wayland compositor, with a session bus of its own and GLib's D-Bus library for the helper that types through its remote-desktop interface
  ui_apt_install mutter dbus-daemon dbus-bin libglib2.0-bin libglib2.0-dev
  # GLib for the guard's GLib adapter (guard/glib.h) and the peer that serves a guard from a GMainLoop
  ui_apt_install libglib2.0-dev
  # Wayland: Qt's platform for it and its native interface (the QPA headers), the client library, the xdg-activation protocol, a headless compositor and keyboard and clipboard tools for the tests
  ui_apt_install qt6-wayland qt6-base-private-dev libwayland-dev libwayland-bin wayland-protocols sway wtype wl-clipboard
  # GTK 4 and GTK 3 for the GTK adapter (guard/gtk.h) and its example, and KWin, on X11 and as a Wayland compositor, for the tests that bring a GTK window to the front
  ui_apt_install libgtk-4-dev libgtk-3-dev kwin-x11 kwin-wayland
}

# The formatter whose output .clang-format pins (scripts/format).
ui_install_format_deps() {
  ui_apt_install clang-format-14
}

# clang with libFuzzer and the sanitizers' run-time, for the fuzz preset.
ui_install_fuzz_deps() {
  ui_apt_install clang-14 libclang-rt-14-dev
}

# Configures the preset's tree (build/PRESET) unless it is configured
# already: a configured tree configures itself again when a CMake file
# changes (ninja's first step), so only a newer CMakePresets.json, whose
# settings only cmake --preset applies, calls for it.
ui_configure_preset() {
  local preset=$1 dir="$UI_ROOT/build/$1"
  if [ -f "$dir/build.ninja" ] && [ "$dir/CMakeCache.txt" -nt "$UI_ROOT/CMakePresets.json" ]; then return 0; fi
  (cd "$UI_ROOT" && cmake --preset "$preset" >/dev/null)
}

ui_build_preset() {
  local preset=$1
  ui_configure_preset "$preset" || return 1
  (cd "$UI_ROOT" && cmake --build --preset "$preset")
}

# Starts Xvfb on a free display and exports DISPLAY; ui_stop_xvfb ends it.
# WAYLAND_DISPLAY goes: a Wayland session's compositor would otherwise take
# the windows that are meant for this server (the program prefers Wayland).
ui_start_xvfb() {
  local n
  unset WAYLAND_DISPLAY
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -noreset -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
    UI_XVFB_PID=$!
    for _ in $(seq 1 100); do
      [ -e /tmp/.X11-unix/X$n ] && { export DISPLAY=:$n; return 0; }
      kill -0 "$UI_XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
  done
  echo "Cannot start Xvfb" >&2
  return 1
}

ui_stop_xvfb() {
  [ -n "${UI_XVFB_PID:-}" ] && kill "$UI_XVFB_PID" 2>/dev/null && wait "$UI_XVFB_PID" 2>/dev/null
  UI_XVFB_PID=
}

# Packaging: dpkg-shlibdeps (dpkg-dev) for the Debian packages'
# dependencies, lintian to check every package (scripts/package and
# tests/package/lintian_test), appstreamcli to check the metainfo,
# desktop-file-validate (desktop-file-utils) to check the desktop entry,
# file to check that its binaries are stripped (and for CPack to find the
# binaries whose debug information it splits off).
ui_install_package_deps() {
  ui_apt_install dpkg-dev fakeroot lintian appstream desktop-file-utils file
}

# The project's one version number, from CMakeLists.txt.
ui_project_version() {
  sed -n 's/^project(uniqueinstance VERSION \([0-9.]*\) .*/\1/p' "$UI_ROOT/CMakeLists.txt"
}
