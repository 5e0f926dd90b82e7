#include "gui/qt/front_qt.h"

namespace gui::qt {

void BringToFrontWayland(QWidget& window, const ActivationToken&) noexcept {
  window.raise();
  window.activateWindow();
}

}  // namespace gui::qt
