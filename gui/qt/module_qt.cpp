// The Qt 6 Widgets module, loaded by the Unix platform layer when the first
// window is needed: the QApplication, the widget set over it and the loop
// back end that runs its loop (see gui/module_unix.h for the rules of the
// line between program and module).
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "guard/qt/front_qt.h"
#include "gui/module_unix.h"
#include "gui/qt/eventloop_qt.h"
#include "gui/qt/widgetset_qt.h"
#include "runtime/desktop_unix.h"
#include "runtime/syserror.h"

namespace gui {
namespace {

class QtModule final : public WidgetModule {
 public:
  explicit QtModule(runtime::EventLoopHost& host) : FApp(MakeApplication()), FLoop(host) {}

  WidgetSet& Widgets() noexcept override { return FWidgets; }
  runtime::EventLoopBackEnd& LoopBackEnd() noexcept override { return FLoop; }

 private:
  static std::unique_ptr<QApplication> MakeApplication() {
    static int argc = 1;
    static char name[] = "uniqueinstance-demo";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window of the program, the dialogs too, shows its icon (each
    // size the icon file holds).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/uniqueinstance-demo.ico")));
    return app;
  }

  // Made in this order and destroyed in reverse: the QApplication outlives
  // the notifiers and widgets.
  std::unique_ptr<QApplication> FApp;
  QtLoop FLoop;
  QtWidgetSet FWidgets;
};

// The Qt platform plugins for the two window systems.
constexpr const char* kWaylandPlatform = "wayland";
constexpr const char* kX11Platform = "xcb";
// Hands a connected socket to libwayland instead of a display name; a probe
// connection would use it up.
constexpr const char* kWaylandSocketVariable = "WAYLAND_SOCKET";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The platform plugin Qt is to load: the one the user named in
// QT_QPA_PLATFORM, else the one of this process's desktop (the rule of
// runtime/desktop_unix.h, which the channel's scope follows too).
const char* ChosenPlatform(const runtime::Desktop& desktop) {
  if (const char* named = std::getenv("QT_QPA_PLATFORM"); named && *named) return named;
  return desktop.system == runtime::WindowSystem::Wayland ? kWaylandPlatform : kX11Platform;
}

bool ProbeX11(std::string* error) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    *error = "DISPLAY is not set";
    return false;
  }
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen);
  const int failure = connection ? xcb_connection_has_error(connection) : XCB_CONN_ERROR;
  // A display naming a screen the server does not have would make Qt abort.
  const int screens = failure ? 0 : xcb_setup_roots_length(xcb_get_setup(connection));
  if (connection) xcb_disconnect(connection);
  std::string reason;
  if (failure == XCB_CONN_CLOSED_INVALID_SCREEN || (!failure && (screen < 0 || screen >= screens)))
    reason = "it has no screen " + std::to_string(screen);
  else if (failure == XCB_CONN_CLOSED_PARSE_ERR)
    reason = "not a display name";
  else if (failure)
    reason = "no connection (X error " + std::to_string(failure) + ")";
  else
    return true;
  *error = std::string("cannot open display ") + display + ": " + reason;
  return false;
}

bool ProbeWayland(std::string* error) {
  if (const char* socket = std::getenv(kWaylandSocketVariable); socket && *socket) return true;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) {
    *error = "WAYLAND_DISPLAY is not set";
    return false;
  }
  errno = 0;
  wl_display* display = wl_display_connect(name);
  if (display) {
    wl_display_disconnect(display);
    return true;
  }
  const int cause = errno;
  *error = std::string("cannot connect to the Wayland display ") + name + ": " +
           (cause ? runtime::SystemErrorText(static_cast<unsigned long>(cause)) : "no compositor there");
  // An X display beside it is not taken instead: the channel of this
  // process is scoped to the compositor named (runtime/desktop_unix.h).
  if (const char* x11 = std::getenv("DISPLAY"); x11 && *x11)
    *error += std::string(" (unset WAYLAND_DISPLAY to use the X display ") + x11 + ")";
  return false;
}

// Connecting to the display first, so that a missing or refused display is
// an error we can report instead of Qt ending the process. The platform the
// user named is probed when it is one of the two; any other is left to Qt,
// after the desktop's own display.
bool ProbeDisplay(const char* platform, std::string* error) {
  if (StartsWith(platform, kWaylandPlatform)) return ProbeWayland(error);
  if (StartsWith(platform, kX11Platform)) return ProbeX11(error);
  return runtime::CurrentDesktop().system == runtime::WindowSystem::Wayland ? ProbeWayland(error) : ProbeX11(error);
}

bool SameAbi(const ModuleAbi& a, const ModuleAbi& b) {
  return a.interfaceVersion == b.interfaceVersion && a.gxxAbiVersion == b.gxxAbiVersion && a.cxx11Abi == b.cxx11Abi &&
         a.stringSize == b.stringSize && a.functionSize == b.functionSize;
}

}  // namespace
}  // namespace gui

extern "C" __attribute__((visibility("default"))) gui::WidgetModule* uniqueinstance_module_create(
    const gui::ModuleAbi* abi, runtime::EventLoopHost* host, char* error, std::size_t errorSize) noexcept {
  auto fail = [&](const char* reason) -> gui::WidgetModule* {
    if (errorSize) std::snprintf(error, errorSize, "%s", reason);
    return nullptr;
  };
  if (!abi || !host || !gui::SameAbi(*abi, gui::ThisModuleAbi()))
    return fail("the module was built for another program (its C++ interface differs)");
  try {
    const runtime::Desktop desktop = runtime::CurrentDesktop();
    if (desktop.system == runtime::WindowSystem::None) return fail("DISPLAY is not set, nor WAYLAND_DISPLAY");
    const std::string platform = gui::ChosenPlatform(desktop);
    std::string reason;
    if (!gui::ProbeDisplay(platform.c_str(), &reason)) return fail(reason.c_str());
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (gui::StartsWith(platform.c_str(), gui::kWaylandPlatform)) uniqueinstance::qt::AdoptStartupIdAsActivationToken();
    return new gui::QtModule(*host);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
