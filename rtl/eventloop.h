// The event loop of a process, in two parts:
//
//  - EventLoop: what the rest of the program uses. Transports and timers
//    watch a descriptor (on Windows, a waitable handle) and are called back
//    when it is ready; the application object pumps. It keeps every watch
//    and its callback, on the program's side.
//  - EventLoopBackEnd: what waits. One per platform (Unix: poll; Windows:
//    the thread's message queue) and one in the Qt module, which takes over
//    from the Unix one when the first window is needed; EventLoop hands its
//    watches to the new back end then. A back end knows watches only by id
//    and reports readiness through EventLoopHost.
//
// Callbacks run on the loop's thread, from inside Pump, never from inside
// another callback; a callback may remove any watch, its own included. An
// error a callback raises is kept and rethrown from Pump once the back end
// has returned, so it never unwinds through a back end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace rtl {

enum class PumpMode {
  DontWait,       // handle what is pending now, then return
  WaitForEvents,  // sleep until something arrives, then handle what is pending
};

using WatchId = int;
// What a loop can watch: a file descriptor on Unix (ready when readable),
// a waitable HANDLE on Windows (ready when signalled).
using Waitable = std::intptr_t;

// What a back end calls into. Never throws.
class EventLoopHost {
 public:
  virtual void DispatchWatch(WatchId id) noexcept = 0;

 protected:
  ~EventLoopHost() = default;
};

// Implemented by each platform and by the Qt module. Nothing here throws:
// a back end may sit on the far side of the module line (gui/module_unix.h).
class EventLoopBackEnd {
 public:
  virtual ~EventLoopBackEnd() = default;
  // Handles every pending message and every ready watch (level-triggered:
  // host.DispatchWatch(id) on every pump while it stays ready; on Windows
  // the wait takes a handle's signal, as any wait there does, so an
  // auto-reset event is dispatched once per SetEvent).
  virtual void Pump(PumpMode mode) noexcept = 0;
  // False when the back end cannot watch one more.
  virtual bool Watch(WatchId id, Waitable what) noexcept = 0;
  virtual void Unwatch(WatchId id) noexcept = 0;
  // Makes a waiting Pump return soon. Callable from any thread.
  virtual void Wake() noexcept = 0;
};

class EventLoop final : public EventLoopHost {
 public:
  // Runs once HandOver has given it a back end.
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Calls onReady while what is ready. Throws when the back end can watch
  // no more.
  WatchId Watch(Waitable what, std::function<void()> onReady);
  void Unwatch(WatchId id);
  // Runs the back end once; then rethrows the oldest error that a callback
  // (or a window procedure, rtl/looperror.h) raised meanwhile.
  void Pump(PumpMode mode);
  void Wake() { FBackEnd->Wake(); }
  // From now on backEnd runs the loop; it takes every watch over.
  // The loop must have a back end before anything else is asked of it.
  void HandOver(EventLoopBackEnd& backEnd);

  void DispatchWatch(WatchId id) noexcept override;

 private:
  struct Entry {
    Waitable what;
    std::shared_ptr<std::function<void()>> onReady;  // survives an Unwatch from inside
  };
  EventLoopBackEnd* FBackEnd = nullptr;
  std::map<WatchId, Entry> FWatches;
  WatchId FLastId = 0;
};

// The loop of this process, or null when no application object runs one.
EventLoop* CurrentEventLoop();
void SetCurrentEventLoop(EventLoop* loop);

}  // namespace rtl
