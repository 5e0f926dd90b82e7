#include <memory>

#include "guard/serveloop.h"
#include "rtl/epollloop_unix.h"
#include "rtl/eventloop.h"

namespace uniqueinstance {

struct ServeLoop::State {
  // The GUI class library's loop, which serves the guard itself.
  rtl::EventLoop* library = nullptr;
  // Else the guard's own; valid when the system gave the epoll back end
  // its descriptors (without them no server starts: there is no loop).
  // Made when first needed: a later start, which never serves, makes no
  // descriptors.
  std::unique_ptr<rtl::EventLoop> own;
  std::unique_ptr<rtl::EpollLoop> backEnd;
  rtl::EventLoop* previous = nullptr;
  bool entered = false;

  // The guard's own loop, made now unless it is there: nullptr when the
  // library's loop serves.
  rtl::EventLoop* Own() {
    if (library) return nullptr;
    if (!own) {
      own = std::make_unique<rtl::EventLoop>();
      backEnd = std::make_unique<rtl::EpollLoop>(*own);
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

ServeLoop::ServeLoop() : FState(std::make_unique<State>()) { FState->library = rtl::CurrentEventLoop(); }

ServeLoop::~ServeLoop() { Leave(); }

void ServeLoop::Enter() {
  if (FState->entered) return;
  rtl::EventLoop* own = FState->Own();
  if (!own || !FState->backEnd->Valid()) return;
  FState->previous = rtl::CurrentEventLoop();
  rtl::SetCurrentEventLoop(own);
  FState->entered = true;
}

void ServeLoop::Leave() {
  if (!FState->entered) return;
  FState->entered = false;
  if (rtl::CurrentEventLoop() == FState->own.get()) rtl::SetCurrentEventLoop(FState->previous);
}

int ServeLoop::Fd() const { return FState->Own() ? FState->backEnd->Fd() : -1; }

// A loop not made yet has nothing to do: only a serving guard gives it work.
void ServeLoop::Dispatch() {
  if (!FState->own) return;
  FState->own->Pump(rtl::PumpMode::DontWait);
  FState->KeepDueWorkVisible();
}

void ServeLoop::Serve(const std::function<bool()>& more) {
  while (more()) {
    rtl::EventLoop* loop = FState->library ? FState->library : FState->Own();
    loop->Pump(rtl::PumpMode::WaitForEvents);
    if (FState->own) FState->KeepDueWorkVisible();
  }
}

void ServeLoop::Wake() {
  if (FState->own) FState->own->Wake();
}

void ServeLoop::StopAfterReply(std::function<void()> stop) { stop(); }

}  // namespace uniqueinstance
