// The event loop of a process, in two parts:
//
//  - EventLoop: what the rest of the program uses. Transports and timers
//    watch a descriptor (on Windows, a waitable handle) and are called back
//    when it is ready; the application object pumps. It keeps every watch
//    and its callback, on the program's side.
//  - EventLoopBackEnd: what waits. One per platform (Unix: poll,
//    runtime/pollloop_unix.h; Windows: the thread's message queue,
//    runtime/eventloop_win32.h) and one in the Qt module, which takes over
//    from the Unix one when the first window is needed; EventLoop hands its
//    watches to the new back end then. A back end knows watches only by id
//    and reports readiness through EventLoopHost.
//
// Callbacks run on the loop's thread, from inside Pump, never from inside
// another callback; a callback may remove any watch, its own included. An
// error a callback raises is kept and rethrown from Pump once the back end
// has returned, so it never unwinds through a back end.
//
// Threads: a loop belongs to the thread that pumps it, and each thread has
// its own current loop (CurrentEventLoop). Everything but Wake belongs to
// the loop's thread. Wake may come
// from any thread for as long as the loop exists, while HandOver runs
// too: HandOver returns only once no Wake is still inside the back end it
// hands over from (which may then go), and a Wake that reached that back
// end after its last Pump began is passed on to the new one. Before the
// first HandOver a Wake does nothing. CallSoon is not for other threads:
// a thread that wants something run on the loop's thread hands it over by
// its own means and Wakes the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace runtime {

enum class PumpMode {
  DontWait,       // handle what is pending now, then return
  WaitForEvents,  // sleep until something arrives, then handle what is pending
};

using WatchId = int;
// What a loop can watch: a file descriptor on Unix (ready when readable,
// or writable when asked for), a waitable HANDLE on Windows (ready when
// signalled).
using Waitable = std::intptr_t;
enum class Readiness {
  Readable,  // a descriptor with bytes (or an end) to read; a signalled handle
  Writable,  // a descriptor with room to write (Unix only)
};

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
  // False when the back end cannot watch one more, or cannot watch for
  // that readiness.
  virtual bool Watch(WatchId id, Waitable what, Readiness readiness) noexcept = 0;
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
  WatchId Watch(Waitable what, std::function<void()> onReady, Readiness readiness = Readiness::Readable);
  void Unwatch(WatchId id);
  // Runs the back end once, then the calls due (CallSoon); then rethrows
  // the oldest error that a callback (or a window procedure,
  // runtime/looperror.h) raised meanwhile.
  void Pump(PumpMode mode);
  // Makes a waiting Pump return soon. Callable from any thread.
  void Wake() noexcept;
  // Runs call on the loop's thread from a later Pump, after its back end
  // has dispatched: never from inside the callback that asked (nor from a
  // Pump nested in it), only once the Pump that ran that callback has
  // returned; from the next Pump when asked outside any. Calls run in the
  // order asked, each waiting for the ones before it; a Pump with calls due
  // does not wait for events. A call may ask for more, which run from a
  // later Pump again. Calls still waiting when a back end hands over run
  // under the new one. An error a call raises is rethrown from Pump, as a
  // callback's is.
  void CallSoon(std::function<void()> call);
  // Whether calls asked for with CallSoon have not run yet. A program that
  // watches a back end's descriptor itself wakes the back end while there
  // are, so that its wait does not sleep on them.
  bool CallsWaiting() const { return !FSoon.empty(); }
  // From now on backEnd runs the loop; it takes every watch over.
  // The loop must have a back end before anything else is asked of it.
  void HandOver(EventLoopBackEnd& backEnd);

  void DispatchWatch(WatchId id) noexcept override;

  // For what may outlive the loop (a watch kept by an object that goes
  // later): expired once the loop is gone.
  std::weak_ptr<const void> Lifetime() const { return FLifetime; }

 private:
  struct Entry {
    Waitable what;
    Readiness readiness;
    std::shared_ptr<std::function<void()>> onReady;  // survives an Unwatch from inside
  };
  struct SoonCall {
    std::function<void()> call;
    std::size_t depth;   // of the Pumps running when it was asked
    unsigned long pump;  // the innermost of them, 0 outside any
  };
  bool Due(const SoonCall& soon) const;
  void RunDueCalls();

  std::atomic<EventLoopBackEnd*> FBackEnd{nullptr};
  std::atomic<int> FWakesRunning{0};  // Wake calls inside a back end now
  std::atomic<bool> FWoken{false};    // a Wake since the last Pump started
  std::map<WatchId, Entry> FWatches;
  WatchId FLastId = 0;
  std::deque<SoonCall> FSoon;
  std::vector<unsigned long> FPumps;  // the Pumps running now, outermost first
  unsigned long FLastPump = 0;
  std::shared_ptr<const void> FLifetime = std::make_shared<int>(0);
};

// The loop that the application object runs on this thread, or null when
// none does. Each thread has its own: a loop made for one purpose (a
// guard's own loop, say) is never current, and is handed to what it
// serves by name.
EventLoop* CurrentEventLoop();
void SetCurrentEventLoop(EventLoop* loop);

}  // namespace runtime
