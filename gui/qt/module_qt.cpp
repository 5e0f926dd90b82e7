// The Qt 6 Widgets module, loaded by the Unix platform layer when the first
// window is needed: the QApplication, the widget set over it and the loop
// back end that runs its loop (see gui/module_unix.h for the rules of the
// line between program and module).
#include <xcb/xcb.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui/module_unix.h"
#include "gui/qt/eventloop_qt.h"
#include "gui/qt/widgetset_qt.h"

namespace gui {
namespace {

class QtModule final : public WidgetModule {
 public:
  explicit QtModule(rtl::EventLoopHost& host) : FApp(MakeApplication()), FLoop(host) {}

  WidgetSet& Widgets() noexcept override { return FWidgets; }
  rtl::EventLoopBackEnd& LoopBackEnd() noexcept override { return FLoop; }

 private:
  static std::unique_ptr<QApplication> MakeApplication() {
    static int argc = 1;
    static char name[] = "uniqueinstance-demo";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
  }

  // Made in this order and destroyed in reverse: the QApplication outlives
  // the notifiers and widgets.
  std::unique_ptr<QApplication> FApp;
  QtLoop FLoop;
  QtWidgetSet FWidgets;
};

// Connecting to the display first, so that a missing or refused display is
// an error we can report instead of Qt ending the process.
bool ProbeDisplay(std::string* error) {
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

bool SameAbi(const ModuleAbi& a, const ModuleAbi& b) {
  return a.interfaceVersion == b.interfaceVersion && a.gxxAbiVersion == b.gxxAbiVersion &&
         a.cxx11Abi == b.cxx11Abi && a.stringSize == b.stringSize && a.functionSize == b.functionSize;
}

}  // namespace
}  // namespace gui

extern "C" __attribute__((visibility("default"))) gui::WidgetModule* uniqueinstance_module_create(
    const gui::ModuleAbi* abi, rtl::EventLoopHost* host, char* error, std::size_t errorSize) noexcept {
  auto fail = [&](const char* reason) -> gui::WidgetModule* {
    if (errorSize) std::snprintf(error, errorSize, "%s", reason);
    return nullptr;
  };
  if (!abi || !host || !gui::SameAbi(*abi, gui::ThisModuleAbi()))
    return fail("the module was built for another program (its C++ interface differs)");
  try {
    std::string reason;
    if (!gui::ProbeDisplay(&reason)) return fail(reason.c_str());
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    return new gui::QtModule(*host);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
