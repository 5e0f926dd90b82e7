// The application object: the process's forms, its message loop with idle
// handlers, and its error dialog; and RunProgram, the program entry that
// sets it all up. A program's main() is one call of RunProgram.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "gui/activation.h"
#include "gui/forms.h"
#include "runtime/eventloop.h"

namespace gui {

using TIdleEvent = std::function<void(runtime::TObject* Sender, bool& Done)>;

class TApplication : public runtime::TComponent {
 public:
  explicit TApplication(runtime::TComponent* owner);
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
  // Asks for the main form to come to the front, when it is shown, with
  // the activation set by SetActivation, which is then used up.
  void BringToFront();
  // What the next BringToFront passes to the window system: what a later
  // start's launcher gave it (see gui/activation.h).
  void SetActivation(ActivationToken token) { FActivation = std::move(token); }
  const ActivationToken& Activation() const { return FActivation; }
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
  // Runs the loop once; an error it brings is shown.
  void Pump(runtime::PumpMode mode);

  std::string FTitle;
  bool FTerminated = false;
  TCustomForm* FMainForm = nullptr;
  std::vector<TIdleEvent> FIdleHandlers;
  ActivationToken FActivation;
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
