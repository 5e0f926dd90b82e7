// The seam through which Unix transports reach the application's event loop.
// The application object installs the loop; a transport asks it to call back
// when a descriptor becomes readable. Callbacks run on the loop's thread,
// from inside the loop, never from inside another callback of the same loop
// turn's caller; a callback may remove any watch, its own included.
#pragma once

#include <functional>

namespace rtl {

class EventLoop {
 public:
  using WatchId = int;
  virtual ~EventLoop() = default;
  // Level-triggered: called again on every turn while fd stays readable.
  virtual WatchId WatchReadable(int fd, std::function<void()> onReadable) = 0;
  virtual void Unwatch(WatchId id) = 0;
};

// The loop of this process, or null when no application object runs one.
EventLoop* CurrentEventLoop();
void SetCurrentEventLoop(EventLoop* loop);

}  // namespace rtl
