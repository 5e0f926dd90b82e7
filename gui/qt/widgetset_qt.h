// The widget set of the Qt module: Qt Widgets peers for the model's
// controls (a QWidget window for a form, QPlainTextEdit for a memo,
// QPushButton for a button) and a QMessageBox for error dialogs.
#pragma once

#include "gui/widgetset.h"

namespace gui {

class QtWidgetSet final : public WidgetSet {
 public:
  std::unique_ptr<NativeControl> CreateControl(TControl& model, NativeControl* parent) noexcept override;
  void BringToFront(NativeControl& window, const ActivationToken& token) noexcept override;
  void ShowErrorDialog(const std::string& title, const std::string& message) noexcept override;
};

}  // namespace gui
