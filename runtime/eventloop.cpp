#include "runtime/eventloop.h"

#include "runtime/exception.h"
#include "runtime/looperror.h"

namespace runtime {
namespace {
thread_local EventLoop* gLoop = nullptr;
}

EventLoop* CurrentEventLoop() { return gLoop; }
void SetCurrentEventLoop(EventLoop* loop) { gLoop = loop; }

WatchId EventLoop::Watch(Waitable what, std::function<void()> onReady, Readiness readiness) {
  const WatchId id = ++FLastId;
  auto callback = std::make_shared<std::function<void()>>(std::move(onReady));
  if (!FBackEnd.load()->Watch(id, what, readiness)) throw Exception("The event loop cannot watch any more sources");
  FWatches.emplace(id, Entry{what, readiness, std::move(callback)});
  return id;
}

void EventLoop::Unwatch(WatchId id) {
  if (FWatches.erase(id)) FBackEnd.load()->Unwatch(id);
}

void EventLoop::Pump(PumpMode mode) {
  // A Wake from now on wakes this Pump, or shows in its back end.
  FWoken = false;
  FPumps.push_back(++FLastPump);
  if (!FSoon.empty() && Due(FSoon.front())) mode = PumpMode::DontWait;
  FBackEnd.load()->Pump(mode);
  RunDueCalls();
  FPumps.pop_back();
  RethrowLoopError();
}

// Asked outside any Pump, or in one that has returned since: the callback
// that asked has returned too.
bool EventLoop::Due(const SoonCall& soon) const {
  return soon.depth == 0 || FPumps.size() < soon.depth || FPumps[soon.depth - 1] != soon.pump;
}

void EventLoop::RunDueCalls() {
  // A call asked from inside this Pump has it among its own and waits for
  // a later one; a call that throws stops none of the rest.
  while (!FSoon.empty() && Due(FSoon.front())) {
    std::function<void()> call = std::move(FSoon.front().call);
    FSoon.pop_front();
    try {
      call();
    } catch (...) {
      ReportLoopError(std::current_exception());
    }
  }
}

void EventLoop::CallSoon(std::function<void()> call) {
  FSoon.push_back(SoonCall{std::move(call), FPumps.size(), FPumps.empty() ? 0 : FPumps.back()});
}

void EventLoop::Wake() noexcept {
  // Counted before the back end is looked up, so that HandOver sees this
  // call running whenever it got the back end HandOver replaces.
  ++FWakesRunning;
  FWoken = true;
  if (EventLoopBackEnd* backEnd = FBackEnd.load()) backEnd->Wake();
  --FWakesRunning;
}

void EventLoop::HandOver(EventLoopBackEnd& backEnd) {
  EventLoopBackEnd* old = FBackEnd.load();
  for (auto& [id, entry] : FWatches) {
    if (old) old->Unwatch(id);
    backEnd.Watch(id, entry.what, entry.readiness);
  }
  FBackEnd = &backEnd;
  // A Wake that got the old back end is inside it or done; the old one
  // may go once none is inside. Each takes only a system call.
  while (FWakesRunning.load() != 0) {
  }
  // A Wake since the last Pump started went to the old back end, whose
  // next wait will never come: the new one has it.
  if (FWoken) backEnd.Wake();
}

void EventLoop::DispatchWatch(WatchId id) noexcept {
  auto it = FWatches.find(id);
  if (it == FWatches.end()) return;  // removed by an earlier callback of this turn
  std::shared_ptr<std::function<void()>> callback = it->second.onReady;
  try {
    (*callback)();
  } catch (...) {
    ReportLoopError(std::current_exception());
  }
}

}  // namespace runtime
