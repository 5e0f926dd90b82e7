// A plain Win32 program that adopts the guard as docs/library.md tells a
// Windows program to: no class library, a window class and a GetMessage
// loop of its own (tests/windows/wine_adopter_test.cpp drives it).
//
//   guard_adopter [--stay-behind] [ARGUMENTS...]
//
// The guard decides before any window exists. The first start shows its
// window (class "GuardAdopterWindow", title "Guard adopter") with a Static
// child that reads "no request", and serves the guard from the thread's
// message loop. For each request the handler shows the request's arguments
// in the Static child ("arguments N", then one line per argument) and
// brings the window to the front: restored when it is minimised, then
// SetForegroundWindow, which the system grants since the later start
// allowed this process to take the foreground before it sent. With
// --stay-behind (a first start's option) the handler leaves the window
// where it is. The handler answers status 0. A later start forwards its
// arguments, shows no window and exits with the instance's status; when
// the request was not delivered, with 1 after the reason on stderr.
// Closing the window ends the first instance.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "guard/guard.h"

namespace {

constexpr const char kIdentifier[] = "org.example.guard-adopter";
constexpr const char kWindowClass[] = "GuardAdopterWindow";
constexpr const char kTitle[] = "Guard adopter";
constexpr std::string_view kStayBehind = "--stay-behind";

struct Adopter {
  HWND window = nullptr;
  HWND text = nullptr;
  bool comeForward = true;
};
Adopter gAdopter;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

std::string Shown(const uniqueinstance::Request& request) {
  std::string text = "arguments " + std::to_string(request.arguments.size());
  for (const std::string& argument : request.arguments) text += "\n" + argument;
  return text;
}

uniqueinstance::Reply Handle(const uniqueinstance::Request& request) {
  SetWindowTextA(gAdopter.text, Shown(request).c_str());
  if (gAdopter.comeForward) {
    if (IsIconic(gAdopter.window)) ShowWindow(gAdopter.window, SW_RESTORE);
    SetForegroundWindow(gAdopter.window);
  }
  return {0, "shown"};
}

bool MakeWindow() {
  WNDCLASSA record{};
  record.lpfnWndProc = WindowProc;
  record.hInstance = GetModuleHandleA(nullptr);
  record.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  record.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  record.lpszClassName = kWindowClass;
  if (!RegisterClassA(&record)) return false;
  gAdopter.window = CreateWindowExA(0, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW, 80, 80, 360, 200, nullptr, nullptr,
                                    record.hInstance, nullptr);
  if (!gAdopter.window) return false;
  gAdopter.text = CreateWindowExA(0, "STATIC", "no request", WS_CHILD | WS_VISIBLE | SS_LEFT, 8, 8, 330, 150,
                                  gAdopter.window, nullptr, record.hInstance, nullptr);
  if (!gAdopter.text) return false;
  ShowWindow(gAdopter.window, SW_SHOWNORMAL);
  UpdateWindow(gAdopter.window);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uniqueinstance::Guard guard(kIdentifier, Handle);
  const uniqueinstance::StartResult start = guard.Start(uniqueinstance::ThisStart(argc, argv));
  if (start.outcome == uniqueinstance::Outcome::Delivered) return start.reply.status;
  if (start.outcome != uniqueinstance::Outcome::First) {
    std::fprintf(stderr, "guard_adopter: %s\n", start.error.c_str());
    return 1;
  }
  gAdopter.comeForward = !(argc > 1 && argv[1] == kStayBehind);
  if (!MakeWindow()) {
    std::fprintf(stderr, "guard_adopter: cannot make the window (error %lu)\n", GetLastError());
    return 1;
  }
  // The thread's message loop serves the guard's hidden window too.
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  guard.Stop();
  return static_cast<int>(msg.wParam);
}
