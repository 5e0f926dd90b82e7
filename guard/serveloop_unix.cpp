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

ServeLoop::ServeLoop() : FState(std::make_unique<State>()) { FState->library = runtime::CurrentEventLoop(); }

ServeLoop::~ServeLoop() = default;

runtime::EventLoop* ServeLoop::ServerLoop() {
  if (FState->library) return FState->library;
  runtime::EventLoop* own = FState->Own();
  // Without its descriptors the epoll back end watches nothing: no server
  // could be served.
  return FState->backEnd->Valid() ? own : nullptr;
}

int ServeLoop::Fd() const { return FState->Own() ? FState->backEnd->Fd() : -1; }

// A loop not made yet has nothing to do: only a serving guard gives it work.
void ServeLoop::Dispatch() {
  if (!FState->own) return;
  FState->own->Pump(runtime::PumpMode::DontWait);
  FState->KeepDueWorkVisible();
}

void ServeLoop::Serve(const std::function<bool()>& more) {
  while (more()) {
    runtime::EventLoop* loop = FState->library ? FState->library : FState->Own();
    loop->Pump(runtime::PumpMode::WaitForEvents);
    if (FState->own) FState->KeepDueWorkVisible();
  }
}

void ServeLoop::Wake() {
  if (FState->own) FState->own->Wake();
}

void ServeLoop::StopAfterReply(std::function<void()> stop) { stop(); }

}  // namespace uniqueinstance
