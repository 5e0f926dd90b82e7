#include "gui/application.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "gui/platform.h"
#include "gui/signals.h"
#include "runtime/apptitle.h"
#include "runtime/cmdline.h"

namespace gui {

TApplication* Application = nullptr;

namespace {

void PrintError(const std::string& title, const char* message) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message);
  std::fflush(stderr);
}

}  // namespace

TApplication::TApplication(runtime::TComponent* owner) : runtime::TComponent(owner) {
  runtime::SetApplicationTitleFunction([] { return Application ? Application->Title() : std::string(); });
}

TApplication::~TApplication() {
  // Forms go first (newest first) while the loop and the widget set still exist.
  DestroyComponents();
}

void TApplication::Initialize() {}

void TApplication::FormCreated(TCustomForm& form) {
  if (!FMainForm) FMainForm = &form;
}

void TApplication::FormDestroyed(TCustomForm& form) {
  if (FMainForm == &form) FMainForm = nullptr;
}

void TApplication::Run() {
  if (FMainForm && ShowMainForm && !FTerminated) FMainForm->Show();
  while (!FTerminated) HandleMessage();
}

void TApplication::HandleMessage() {
  ProcessMessages();
  if (!FTerminated) Idle();
}

void TApplication::ProcessMessages() { Pump(runtime::PumpMode::DontWait); }

void TApplication::Pump(runtime::PumpMode mode) {
  try {
    platform::Loop().Pump(mode);
  } catch (const std::exception& e) {
    ShowException(e);
  }
}

void TApplication::Idle() {
  bool done = true;
  // Handlers may add handlers; walk by index over what is there now.
  for (std::size_t i = 0; i < FIdleHandlers.size(); ++i) {
    TIdleEvent handler = FIdleHandlers[i];
    try {
      handler(this, done);
    } catch (const std::exception& e) {
      ShowException(e);
    }
  }
  // Waits for the next message and handles it, with whatever else has
  // come meanwhile.
  if (done && !FTerminated) Pump(runtime::PumpMode::WaitForEvents);
}

void TApplication::Terminate() { FTerminated = true; }

void TApplication::BringToFront() {
  // An id or token is good for one request at most.
  const ActivationToken token = std::exchange(FActivation, {});
  if (!platform::WidgetSetLoaded() || !FMainForm || !FMainForm->HandleAllocated()) return;
  NativeControl& window = FMainForm->Handle();
  if (window.IsVisible() && window.IsEnabled()) platform::GetWidgetSet().BringToFront(window, token);
}

void TApplication::AddOnIdleHandler(TIdleEvent handler, bool asFirst) {
  if (asFirst)
    FIdleHandlers.insert(FIdleHandlers.begin(), std::move(handler));
  else
    FIdleHandlers.push_back(std::move(handler));
}

std::string TApplication::Title() const {
  if (!FTitle.empty()) return FTitle;
  return runtime::ExecutableTitle();
}

void TApplication::ShowException(const std::exception& e) {
  const std::string title = Title();
  PrintError(title, e.what());
  if (!platform::DisplayAvailable()) return;
  try {
    platform::GetWidgetSet().ShowErrorDialog(title, e.what());
  } catch (const std::exception& inner) {
    std::fprintf(stderr, "%s: cannot show the error dialog: %s\n", title.c_str(), inner.what());
  }
}

namespace {

// A request from outside to end the program (gui/signals.h) takes the path
// of Close: the main form closes, which ends the application; with no main
// form the application ends by itself.
void EndAsClosed() {
  if (!Application) return;
  if (TCustomForm* form = Application->MainForm())
    form->Close();
  else
    Application->Terminate();
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& body) {
  runtime::InitCommandLine(argc, argv);
  platform::Startup();
  int exitCode = 0;
  Application = new TApplication(nullptr);
  {
    // Taken until the application, and with it every form and what the
    // forms hold, is gone: a signal that came during the teardown would
    // otherwise end the process before the channel's files are removed.
    std::optional<EndSignals> endSignals;
    try {
      endSignals.emplace(platform::Loop(), EndAsClosed);
      body();
    } catch (const std::exception& e) {
      // A program that failed to start only reports its error now. When it
      // was asked to end meanwhile (while a later start waited for an
      // instance that does not respond, say), no one waits for a dialog:
      // the error is printed only. Otherwise the dialog shows, which no
      // loop of the program's would end: a signal ends the process at once.
      const bool endRequested = endSignals && endSignals->Pending();
      endSignals.reset();
      if (endRequested)
        PrintError(Application->Title(), e.what());
      else
        Application->ShowException(e);
      exitCode = 1;
    }
    delete Application;
    Application = nullptr;
  }
  platform::Shutdown();
  return exitCode;
}

}  // namespace gui
