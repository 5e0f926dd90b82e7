#include <windows.h>

#include <deque>
#include <memory>

#include "guard/serveloop.h"

namespace uniqueinstance {
namespace {

constexpr const char kWindowClass[] = "UniqueInstanceGuardLater";
constexpr UINT kRunLater = WM_APP + 1;

}  // namespace

struct ServeLoop::State {
  // A message-only window of the guard's: what is posted to it runs from
  // whatever message loop the thread runs, once the window procedure that
  // asked has returned.
  HWND window = nullptr;
  std::deque<std::function<void()>> later;

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunLater) return DefWindowProcA(window, message, wParam, lParam);
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    while (state && !state->later.empty()) {
      std::function<void()> call = std::move(state->later.front());
      state->later.pop_front();
      call();
    }
    return 0;
  }
};

ServeLoop::ServeLoop() : FState(std::make_unique<State>()) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &State::Proc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  WNDCLASSA existing;
  if (!GetClassInfoA(instance, kWindowClass, &existing)) RegisterClassA(&windowClass);
  FState->window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (FState->window) SetWindowLongPtrA(FState->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(FState.get()));
}

ServeLoop::~ServeLoop() {
  if (FState->window) {
    SetWindowLongPtrA(FState->window, GWLP_USERDATA, 0);
    DestroyWindow(FState->window);
  }
}

runtime::EventLoop* ServeLoop::ServerLoop() { return nullptr; }

int ServeLoop::Fd() const { return -1; }

void ServeLoop::Dispatch() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The program's own loop ends on it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ServeLoop::Serve(const std::function<bool()>& more) {
  MSG msg;
  while (more()) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (got < 0) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ServeLoop::Wake() {
  if (FState->window) PostMessageA(FState->window, WM_NULL, 0, 0);
}

void ServeLoop::StopAfterReply(std::function<void()> stop) {
  if (!FState->window) {
    stop();
    return;
  }
  FState->later.push_back(std::move(stop));
  PostMessageA(FState->window, kRunLater, 0, 0);
}

}  // namespace uniqueinstance
