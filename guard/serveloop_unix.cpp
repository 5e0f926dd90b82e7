#include <memory>

#include "guard/serveloop.h"
#include "runtime/epollloop_unix.h"
#include "runtime/eventloop.h"

namespace uniqueinstance {

struct ServeLoop::State {
  // The GUI class library's loop on the guard's thread, which serves the
  // guard itself.
  runtime::EventLoop* library = nullptr;
  // Else the guard's own, made when first needed: a later start, which
  // never serves, makes no descriptors.
  std::unique_ptr<runtime::EventLoop> own;
  std::unique_ptr<runtime::EpollLoop> backEnd;

  // The guard's own loop, made now unless it is there: nullptr when the
  // library's loop serves.
  runtime::EventLoop* Own() {
    if (library) return nullptr;
    if (!own) {
      own = std::make_unique<runtime::EventLoop>();
      backEnd = std::make_unique<runtime::EpollLoop>(*own);
      own->HandOver(*backEnd);
    }
    return own.get();
  }

  // After a turn of the own loop: calls the turn asked for (the channel
  // server's deliveries, say) keep the descriptor readable, so that a
  // program's wait does not sleep on them.
  void KeepDueWorkVisible() {
    if (own->CallsWaiting()) own->Wake();
  }
};

ServeLoop::ServeLoop() : state_(std::make_unique<State>()) { state_->library = runtime::CurrentEventLoop(); }

ServeLoop::~ServeLoop() = default;

runtime::EventLoop* ServeLoop::ServerLoop() {
  if (state_->library) return state_->library;
  runtime::EventLoop* own = state_->Own();
  // Without its descriptors the epoll back end watches nothing: no server
  // could be served.
  return state_->backEnd->Valid() ? own : nullptr;
}

int ServeLoop::Fd() const { return state_->Own() ? state_->backEnd->Fd() : -1; }

// A loop not made yet has nothing to do: only a serving guard gives it work.
void ServeLoop::Dispatch() {
  if (!state_->own) return;
  state_->own->Pump(runtime::PumpMode::DontWait);
  state_->KeepDueWorkVisible();
}

void ServeLoop::Serve(const std::function<bool()>& more) {
  while (more()) {
    runtime::EventLoop* loop = state_->library ? state_->library : state_->Own();
    loop->Pump(runtime::PumpMode::WaitForEvents);
    if (state_->own) state_->KeepDueWorkVisible();
  }
}

void ServeLoop::Wake() {
  if (state_->own) state_->own->Wake();
}

void ServeLoop::StopAfterReply(std::function<void()> stop) { stop(); }

}  // namespace uniqueinstance
