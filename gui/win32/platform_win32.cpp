// The Win32 platform layer: the loop is the thread's message queue
// (runtime/eventloop_win32.h); the widget set is made on first need, and with it
// come the common controls, which a start that shows no window never loads.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <cctype>
#include <memory>

#include "gui/application.h"
#include "gui/layoutresource.h"
#include "gui/platform.h"
#include "gui/win32/win32_backend.h"
#include "runtime/eventloop_win32.h"

namespace gui {
namespace {

// Someone asked this thread to end (PostQuitMessage or a tool that posts
// WM_QUIT): the loop ends the way closing the main form ends it.
void EndOnQuit() {
  if (Application) Application->Terminate();
}

// Tab and the arrow keys move between a form's controls, as in a dialog.
bool NavigateForm(MSG& msg) {
  HWND form = win32::FormWindowOf(msg.hwnd);
  return form && IsDialogMessageA(form, &msg);
}

struct Win32Platform {
  Win32Platform() : queueLoop(loop) {
    queueLoop.SetOnQuit(EndOnQuit);
    queueLoop.SetPreDispatch(NavigateForm);
    loop.HandOver(queueLoop);
  }

  runtime::EventLoop loop;
  runtime::MessageQueueLoop queueLoop;
  std::unique_ptr<WidgetSet> widgets;
};

Win32Platform* gPlatform = nullptr;

Win32Platform& Platform() {
  if (!gPlatform) platform::Startup();
  return *gPlatform;
}

// Version 6 of the common controls (asked for in the manifest) draws the
// standard controls themed once the library is initialised. It is loaded
// with the first window, not at start: a forwarded start shows none and
// would only pay for loading it and the theme engine behind it.
void InitCommonControlsOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  HMODULE comctl = LoadLibraryA("comctl32.dll");
  if (!comctl) return;  // plain controls still work
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
  INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  if (init) init(&classes);
}

}  // namespace

std::optional<std::string> FindLayoutResource(const std::string& className) {
  // ui_add_layouts names each RCDATA resource after its class in upper case.
  std::string name = className;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HRSRC info = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  if (!info) return std::nullopt;
  HGLOBAL loaded = LoadResource(nullptr, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, info));
}

namespace platform {

void Startup() {
  if (gPlatform) return;
  gPlatform = new Win32Platform;
  runtime::SetCurrentEventLoop(&gPlatform->loop);
}

void Shutdown() {
  if (!gPlatform) return;
  runtime::SetCurrentEventLoop(nullptr);
  delete gPlatform;
  gPlatform = nullptr;
}

runtime::EventLoop& Loop() { return Platform().loop; }

WidgetSet& GetWidgetSet() {
  Win32Platform& state = Platform();
  if (!state.widgets) {
    InitCommonControlsOnce();
    state.widgets = win32::CreateWidgetSet();
  }
  return *state.widgets;
}

bool WidgetSetLoaded() { return gPlatform && gPlatform->widgets; }

bool DisplayAvailable() { return true; }

// A later start grants the foreground to the running instance itself
// (AllowSetForegroundWindow, in the channel), so nothing travels.
ActivationToken LauncherActivation() { return {}; }

}  // namespace platform
}  // namespace gui
