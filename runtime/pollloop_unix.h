// The program's own event-loop back end on Unix: poll() over the watched
// descriptors and an eventfd that Wake writes to. In a program with the GUI
// class library it runs the loop until the Qt module is loaded (and it is
// all a start that shows no window uses); a program without one runs on it
// alone.
#pragma once

#include <map>

#include "runtime/eventloop.h"

namespace runtime {

class PollLoop final : public EventLoopBackEnd {
 public:
  explicit PollLoop(EventLoopHost& host);
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void Pump(PumpMode mode) noexcept override;
  bool Watch(WatchId id, Waitable fd, Readiness readiness) noexcept override;
  void Unwatch(WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  EventLoopHost& FHost;
  std::map<WatchId, std::pair<int, short>> FWatches;  // descriptor, poll events
  int FWakeFd = -1;                                   // an eventfd; -1 when the system gave none, and Wake does nothing
};

}  // namespace runtime
