// An event-loop back end whose whole state is one descriptor: an epoll
// instance (level-triggered) over the watched descriptors and an eventfd
// that Wake writes to. A program that runs a loop of its own watches Fd()
// for reading and pumps this back end (DontWait) when it is readable; the
// guard of a program without the GUI class library serves on it.
#pragma once

#include <map>
#include <set>

#include "runtime/eventloop.h"

namespace runtime {

class EpollLoop final : public EventLoopBackEnd {
 public:
  explicit EpollLoop(EventLoopHost& host);
  ~EpollLoop() override;
  EpollLoop(const EpollLoop&) = delete;
  EpollLoop& operator=(const EpollLoop&) = delete;

  // False when the system gave no epoll instance or no eventfd; such a
  // back end watches nothing.
  bool Valid() const { return FEpollFd >= 0 && FWakeFd >= 0; }
  // The epoll descriptor: readable while a watched descriptor is, or a Wake
  // has not been pumped yet.
  int Fd() const { return FEpollFd; }

  void Pump(PumpMode mode) noexcept override;
  bool Watch(WatchId id, Waitable fd, Readiness readiness) noexcept override;
  void Unwatch(WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  EventLoopHost& FHost;
  struct Watched {
    int fd;
    Readiness readiness;
  };
  std::map<WatchId, Watched> FWatches;
  // The ids watching each descriptor: epoll takes a descriptor once, with
  // the events of all of them.
  std::map<int, std::set<WatchId>> FByFd;

  // Registers fd with what its watches ask for, or takes it out when they
  // ask for nothing; false when epoll refused.
  bool Register(int fd, bool known);
  int FEpollFd = -1;
  int FWakeFd = -1;
};

}  // namespace runtime
