// Forms built from layout data. The application object that owns them is
// in gui/application.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "runtime/published.h"

namespace gui {

// When true, a form class without a layout of its own cannot be created.
extern bool RequireDerivedFormResource;

class TCustomForm : public TControl {
 public:
  explicit TCustomForm(runtime::TComponent* owner);
  ~TCustomForm() override;
  ControlKind Kind() const override { return ControlKind::Form; }

  TNotifyEvent OnCreate;

  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  void SetClientSize(int width, int height);

  bool Visible() const { return FVisible; }
  void Show();
  void Hide();
  // Closes the form; closing the main form ends the application.
  void Close();

  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;

  // Loads the layout resource of this form's class, sends the loaded
  // notifications (form first, then its components in layout order) and
  // runs OnCreate. Called once, right after construction.
  void LoadFromResource();

 protected:
  void NativeCloseRequested() override { Close(); }
  // What the class publishes to its layout: component fields and handlers.
  virtual void DeclarePublished(runtime::Published&) {}
  void InitHandle(NativeControl& handle) override;
  std::pair<int, int> NativeSize() const override { return {FClientWidth, FClientHeight}; }

 private:
  int FClientWidth = 0, FClientHeight = 0;
  bool FVisible = false;
};

class TForm : public TCustomForm {
 public:
  static constexpr std::string_view kClassName = "TForm";
  using TCustomForm::TCustomForm;
  std::string_view ClassName() const override { return kClassName; }
};

}  // namespace gui
