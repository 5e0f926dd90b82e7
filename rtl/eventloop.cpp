/*
 * Keeps watches and callbacks by id while a replaceable back end does the waiting. Readiness comes
 * back through DispatchWatch, which hands a callback's exception to ReportLoopError for Pump to
 * raise later. HandOver must come first, since Watch and Pump call straight into the back end.
 */
#include "rtl/eventloop.h"

#include "rtl/exception.h"
#include "rtl/looperror.h"

namespace rtl {
namespace {
EventLoop* gLoop = nullptr;
}

EventLoop* CurrentEventLoop() { return gLoop; }
void SetCurrentEventLoop(EventLoop* loop) { gLoop = loop; }

WatchId EventLoop::Watch(Waitable what, std::function<void()> onReady) {
  const WatchId id = ++FLastId;
  auto callback = std::make_shared<std::function<void()>>(std::move(onReady));
  if (!FBackEnd->Watch(id, what)) throw Exception("The event loop cannot watch any more sources");
  // Stored only once the back end has accepted the id, so a refused watch leaves no entry behind.
  FWatches.emplace(id, Entry{what, std::move(callback)});
  return id;
}

void EventLoop::Unwatch(WatchId id) {
  if (FWatches.erase(id)) FBackEnd->Unwatch(id);
}

void EventLoop::Pump(PumpMode mode) {
  FBackEnd->Pump(mode);
  RethrowLoopError();
}

void EventLoop::HandOver(EventLoopBackEnd& backEnd) {
  for (auto& [id, entry] : FWatches) {
    if (FBackEnd) FBackEnd->Unwatch(id);
    backEnd.Watch(id, entry.what);
  }
  FBackEnd = &backEnd;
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

}  // namespace rtl
