// The program's own event-loop back end on Unix: poll() over the watched
// descriptors and an eventfd that Wake writes to. It runs the loop until
// the Qt module is loaded, and it is all a start that shows no window uses.
#pragma once

#include <map>

#include "rtl/eventloop.h"

namespace gui {

class PollLoop final : public rtl::EventLoopBackEnd {
 public:
  explicit PollLoop(rtl::EventLoopHost& host);
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void Pump(rtl::PumpMode mode) noexcept override;
  bool Watch(rtl::WatchId id, rtl::Waitable fd) noexcept override;
  void Unwatch(rtl::WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  rtl::EventLoopHost& FHost;
  std::map<rtl::WatchId, int> FWatches;
  int FWakeFd = -1;  // an eventfd; -1 when the system gave none, and Wake does nothing
};

}  // namespace gui
