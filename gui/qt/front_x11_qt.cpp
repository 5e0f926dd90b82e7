/*
 * Raises the window and requests activation; the token is ignored.
 */
#include "gui/qt/front_qt.h"

namespace gui::qt {

void BringToFrontX11(QWidget& window, const ActivationToken&) noexcept {
  window.raise();
  window.activateWindow();
}

}  // namespace gui::qt
