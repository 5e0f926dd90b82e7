// A Wayland compositor gives the focus to a window only on proof that the
// user asked for it: an xdg-activation token that it issued to a launcher
// for the user's action, which a later start forwards to this instance.
// Qt's own activation request is not used: it takes a token from this
// process's environment, which is the token this instance's own launcher
// gave at its start (Qt activates the first window with it when it shows),
// no proof of the current request.
//
// Launchers built on GLib before 2.76 (GNOME Shell, Nautilus, gtk-launch
// on Debian 12) put the token they obtained in DESKTOP_STARTUP_ID, not in
// XDG_ACTIVATION_TOKEN, also on Wayland; as GTK 3 does, a Wayland client
// takes DESKTOP_STARTUP_ID as its token when XDG_ACTIVATION_TOKEN is
// absent. A compositor refuses an activation with a token of the window's
// own (mutter and KWin do), so that window would stay behind.
#include <qpa/qplatformnativeinterface.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <optional>
#include <string>

#include "guard/parammessage.h"
#include "guard/qt/activation_wayland_qt.h"
#include "guard/qt/front_qt.h"

namespace uniqueinstance::qt {
namespace {
constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";
// What Qt's Wayland platform calls its connection and a window's surface
// in its native interface.
constexpr const char* kDisplayResource = "wl_display";
constexpr const char* kSurfaceResource = "surface";

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// The token a later start forwarded: its launcher's xdg-activation token,
// else what that launcher put in the startup id.
std::string ForwardedToken(const std::string& startupId, const std::string& activationToken) {
  if (IsActivationText(activationToken)) return activationToken;
  if (IsActivationText(startupId)) return startupId;
  return {};
}
}  // namespace

void AdoptStartupIdAsActivationToken() noexcept {
  if (IsSet(kTokenVariable)) return;
  const char* startupId = std::getenv(kStartupIdVariable);
  if (!startupId || !IsActivationText(startupId)) return;
  setenv(kTokenVariable, startupId, 1);
}

void BringToFrontWayland(QWidget& window, const std::string& startupId, const std::string& activationToken) noexcept {
  try {
    // The window is shown, so its start's token has served: nothing of Qt's
    // is to use it again, in either variable.
    unsetenv(kTokenVariable);
    unsetenv(kStartupIdVariable);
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
    std::optional<std::string> text = ForwardedToken(startupId, activationToken);
    if (text->empty()) text = activation.AttentionToken(surface);
    if (text) activation.Activate(*text, surface);
  } catch (...) {
    // Coming to the front is a request; failing it leaves the window as it is.
  }
}

}  // namespace uniqueinstance::qt
