// The Win32 platform layer. The loop is the thread's message queue: posted
// messages are fetched with PeekMessageA, messages sent from other threads
// and processes (a transport's WM_COPYDATA) are dispatched inside
// PeekMessageA, and the thread sleeps in WaitMessage. The widget set is made
// on first need, like the other platforms' toolkits; with it come the
// common controls, which a start that shows no window never loads.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <cctype>
#include <memory>

#include "gui/forms.h"
#include "gui/platform.h"
#include "gui/win32/win32_backend.h"
#include "rtl/looperror.h"

namespace gui {
namespace win32 {
namespace {

std::unique_ptr<WidgetSet> gWidgetSet;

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

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Someone asked this thread to end (PostQuitMessage or a tool that
      // posts WM_QUIT): end the loop the way closing the main form does.
      if (Application) Application->Terminate();
      continue;
    }
    // Tab and the arrow keys move between a form's controls, as in a dialog.
    HWND form = FormWindowOf(msg.hwnd);
    if (form && IsDialogMessageA(form, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace win32

namespace platform {

void Startup() {}

void Shutdown() {
  win32::gWidgetSet.reset();
}

void ProcessPending() {
  win32::PumpMessages();
  // What window procedures (ours, a transport's) could not throw.
  rtl::RethrowLoopError();
}

void WaitMessage() {
  // Returns as soon as a message is posted or sent to this thread; the
  // queue was emptied by the ProcessPending before.
  ::WaitMessage();
}

WidgetSet& Toolkit() {
  if (!win32::gWidgetSet) {
    win32::InitCommonControlsOnce();
    win32::gWidgetSet = win32::CreateWidgetSet();
  }
  return *win32::gWidgetSet;
}

bool ToolkitLoaded() { return win32::gWidgetSet != nullptr; }

bool DisplayAvailable() { return true; }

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

}  // namespace platform
}  // namespace gui
