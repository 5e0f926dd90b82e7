// uniqueinstance::Present under X11 and Wayland: the window system Qt runs
// on picks how the window asks (guard/qt/front_qt.h).
#include <QGuiApplication>
#include <QLatin1String>
#include <QWidget>

#include "guard/qt.h"
#include "guard/qt/front_qt.h"

namespace uniqueinstance {

void Present(QWidget& window, const Request& request) noexcept {
  // A window the program hides or disables is not one the user can work
  // in: it stays as it is.
  if (!window.isVisible() || !window.isEnabled()) return;
  if (QGuiApplication::platformName() == QLatin1String("wayland"))
    qt::BringToFrontWayland(window, request.startupId, request.activationToken);
  else
    qt::BringToFrontX11(window, request.startupId);
}

}  // namespace uniqueinstance
