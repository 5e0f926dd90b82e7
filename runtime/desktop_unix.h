// Which desktop a process belongs to, decided from its environment alone.
// A later start that only forwards its parameters never opens a window, yet
// must meet the running instance on the same desktop, so the channel's scope
// (channel/ipcpath_unix.h) and the window system the Qt module connects to
// (gui/qt/module_qt.cpp) both follow this one rule:
//   - WAYLAND_DISPLAY set (not empty): the Wayland compositor it names; the
//     window is a native Wayland client. A Wayland session that also sets
//     DISPLAY (for X programs, through the compositor's X server) is that
//     one desktop, and X is not used.
//   - else DISPLAY set (not empty): that X display.
//   - else no desktop: no window can be shown.
// A compositor named but not reachable is an error of its own, never a
// reason to fall back to DISPLAY: the window would show on one desktop
// while the channel is scoped to another.
#pragma once

#include <cstdlib>

namespace runtime {

enum class WindowSystem { None, Wayland, X11 };

struct Desktop {
  WindowSystem system;
  const char* name;  // the variable's value; null for None
};

inline Desktop CurrentDesktop() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return {WindowSystem::Wayland, wayland};
  const char* x11 = std::getenv("DISPLAY");
  if (x11 && *x11) return {WindowSystem::X11, x11};
  return {WindowSystem::None, nullptr};
}

}  // namespace runtime
