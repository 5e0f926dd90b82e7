// A Wayland compositor gives the focus to a window only on proof that the
// user asked for it: an xdg-activation token that it issued to a launcher
// for the user's action, which a later start forwards to this instance.
// Qt's own activation request is not used: it takes a token from this
// process's environment, which is the token this instance's own launcher
// gave at its start (Qt activates the first window with it when it shows),
// no proof of the current request.
#include <qpa/qplatformnativeinterface.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <optional>
#include <string>

#include "gui/qt/activation_wayland_qt.h"
#include "gui/qt/front_qt.h"

namespace gui::qt {
namespace {
constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";
// What Qt's Wayland platform calls its connection and a window's surface
// in its native interface.
constexpr const char* kDisplayResource = "wl_display";
constexpr const char* kSurfaceResource = "surface";
}  // namespace

void BringToFrontWayland(QWidget& window, const ActivationToken& token) noexcept {
  try {
    // The window is shown, so its start's token has served: nothing of Qt's
    // is to use it again.
    unsetenv(kTokenVariable);
    window.raise();
    QWindow* handle = window.windowHandle();
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!handle || !native) return;
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration(kDisplayResource));
    auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow(kSurfaceResource, handle));
    if (!display || !surface) return;
    XdgActivation activation(display);
    if (!activation.Available()) {
      QApplication::alert(&window);
      return;
    }
    // Without a token the window asks for attention: a token of its own,
    // with no user action behind it, which the compositor judges as such.
    std::optional<std::string> text = token.xdgActivationToken;
    if (text->empty()) text = activation.AttentionToken(surface);
    if (text) activation.Activate(*text, surface);
  } catch (...) {
    // Coming to the front is a request; failing it leaves the window as it is.
  }
}

}  // namespace gui::qt
