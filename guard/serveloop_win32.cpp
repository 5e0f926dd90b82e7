/*
 * Serves the guard from the thread's Windows message queue, so there is no event loop or
 * descriptor to hand out. Dispatch empties the queue without waiting; Serve blocks on it and asks
 * its condition again after each message. A stop is put in a deque and announced by a posted
 * message, so that it runs from a later dispatch.
 */
#include <windows.h>

#include <deque>
#include <memory>

#include "guard/serveloop.h"
#include "runtime/ownedwindow_win32.h"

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
    auto* state = runtime::WindowOwner<State>(window);
    while (state && !state->later.empty()) {
      // Taken out before it runs, so a call may queue another, which this same loop then runs.
      std::function<void()> call = std::move(state->later.front());
      state->later.pop_front();
      call();
    }
    return 0;
  }
};

ServeLoop::ServeLoop() : state_(std::make_unique<State>()) {
  runtime::OwnedWindowFailure failure;
  state_->window =
      runtime::CreateOwnedWindow({kWindowClass, &State::Proc}, "", {0, 0, HWND_MESSAGE}, state_.get(), failure);
}

ServeLoop::~ServeLoop() { runtime::DestroyOwnedWindow(state_->window); }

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
    // 0 means WM_QUIT, posted again for the program's own loop; -1 is an error and also ends
    // serving.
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
  // WM_NULL does nothing itself, but ends the wait in GetMessageA, so that Serve checks its
  // condition again.
  if (state_->window) PostMessageA(state_->window, WM_NULL, 0, 0);
}

void ServeLoop::StopAfterReply(std::function<void()> stop) {
  // Without a window no message could run it later, so it runs before this returns.
  if (!state_->window) {
    stop();
    return;
  }
  state_->later.push_back(std::move(stop));
  PostMessageA(state_->window, kRunLater, 0, 0);
}

}  // namespace uniqueinstance
