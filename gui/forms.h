// Forms built from layout data, and the application object with its message
// loop, idle handlers and error dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "rtl/layout.h"

namespace gui {

// When true, a form class without a layout of its own cannot be created.
extern bool RequireDerivedFormResource;

class TCustomForm : public TControl {
 public:
  explicit TCustomForm(rtl::TComponent* owner);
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

  bool SetProperty(const std::string& name, const rtl::PropertyValue& value) override;
  void NativeCloseRequested() override { Close(); }

  // Loads the layout resource of this form's class, sends the loaded
  // notifications (form first, then its components in layout order) and
  // runs OnCreate. Called once, right after construction.
  void LoadFromResource();

 protected:
  // What the class publishes to its layout: component fields and handlers.
  virtual void DeclarePublished(rtl::Published&) {}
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

using TIdleEvent = std::function<void(rtl::TObject* Sender, bool& Done)>;

class TApplication : public rtl::TComponent {
 public:
  explicit TApplication(rtl::TComponent* owner);
  ~TApplication() override;

  void Initialize();
  // Creates a form of class T owned by the application. ref holds the new
  // form from the start of its construction; it is left empty when
  // construction fails. The first form created becomes the main form.
  template <class T>
  void CreateForm(T*& ref);
  // Runs the message loop until Terminate.
  void Run();
  // Handles every pending message, then, unless terminating, the idle
  // processing.
  void HandleMessage();
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  void BringToFront();
  void AddOnIdleHandler(TIdleEvent handler, bool asFirst = true);

  // The title; without one, the executable's file name without directory
  // and extension.
  std::string Title() const;
  void SetTitle(const std::string& title) { FTitle = title; }

  bool ShowMainForm = true;
  TCustomForm* MainForm() const { return FMainForm; }

  // Shows an error: printed to stderr, then in a dialog captioned with the
  // title when a display can be had.
  void ShowException(const std::exception& e);

  // Called by a form when its construction has finished.
  void FormCreated(TCustomForm& form);
  void FormDestroyed(TCustomForm& form);

 private:
  void Idle();

  std::string FTitle;
  bool FTerminated = false;
  TCustomForm* FMainForm = nullptr;
  std::vector<TIdleEvent> FIdleHandlers;
};

// The process's application object; lives from RunProgram's start to its end.
extern TApplication* Application;

// Program entry: installs the command line and the application object, runs
// body, and tears the application down. An error leaving body is shown as an
// unhandled error and makes the exit code non-zero.
int RunProgram(int argc, char** argv, const std::function<void()>& body);

template <class T>
void TApplication::CreateForm(T*& ref) {
  T* form = new T(this);
  ref = form;
  try {
    form->LoadFromResource();
  } catch (...) {
    ref = nullptr;
    delete form;
    throw;
  }
  FormCreated(*form);
}

}  // namespace gui
