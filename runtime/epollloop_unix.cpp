#include "runtime/epollloop_unix.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "runtime/eintr_unix.h"

namespace runtime {

EpollLoop::EpollLoop(EventLoopHost& host) : FHost(host) {
  FEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
  // Made now rather than by the first Wake, which may come from another
  // thread.
  FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FEpollFd >= 0 && FWakeFd >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = FWakeFd;
    if (::epoll_ctl(FEpollFd, EPOLL_CTL_ADD, FWakeFd, &event) != 0) {
      ::close(FWakeFd);
      FWakeFd = -1;
    }
  }
}

EpollLoop::~EpollLoop() {
  if (FWakeFd >= 0) ::close(FWakeFd);
  if (FEpollFd >= 0) ::close(FEpollFd);
}

bool EpollLoop::Register(int fd, bool known) {
  std::uint32_t events = 0;
  auto ids = FByFd.find(fd);
  if (ids != FByFd.end())
    for (WatchId id : ids->second) events |= FWatches.at(id).readiness == Readiness::Writable ? EPOLLOUT : EPOLLIN;
  if (events == 0) {
    // Fails harmlessly for a descriptor already closed.
    ::epoll_ctl(FEpollFd, EPOLL_CTL_DEL, fd, nullptr);
    return true;
  }
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  // A descriptor already watched is changed. One newly watched is
  // registered anew each time: the number may belong to a descriptor that
  // was closed (which left the set by itself) and opened again. EEXIST: a
  // descriptor closed without an Unwatch whose file lives on in a
  // duplicate, which the new watch takes over.
  if (known && ::epoll_ctl(FEpollFd, EPOLL_CTL_MOD, fd, &event) == 0) return true;
  return ::epoll_ctl(FEpollFd, EPOLL_CTL_ADD, fd, &event) == 0 ||
         (errno == EEXIST && ::epoll_ctl(FEpollFd, EPOLL_CTL_MOD, fd, &event) == 0);
}

bool EpollLoop::Watch(WatchId id, Waitable what, Readiness readiness) noexcept {
  if (!Valid()) return false;
  const int fd = static_cast<int>(what);
  const bool known = FByFd.count(fd) != 0;
  FByFd[fd].insert(id);
  FWatches[id] = Watched{fd, readiness};
  if (Register(fd, known)) return true;
  FWatches.erase(id);
  FByFd[fd].erase(id);
  if (FByFd[fd].empty()) FByFd.erase(fd);
  return false;
}

void EpollLoop::Unwatch(WatchId id) noexcept {
  auto at = FWatches.find(id);
  if (at == FWatches.end()) return;
  const int fd = at->second.fd;
  FWatches.erase(at);
  auto ids = FByFd.find(fd);
  if (ids == FByFd.end()) return;
  ids->second.erase(id);
  if (ids->second.empty()) FByFd.erase(ids);
  Register(fd, true);
}

void EpollLoop::Wake() noexcept {
  if (FWakeFd < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the loop; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void EpollLoop::Pump(PumpMode mode) noexcept {
  if (FEpollFd < 0) return;
  constexpr int kEvents = 64;
  epoll_event events[kEvents];
  const int timeout = mode == PumpMode::WaitForEvents ? -1 : 0;
  const int n = RetryOnEintr([&] { return ::epoll_wait(FEpollFd, events, kEvents, timeout); });
  if (n <= 0) return;
  // The ids of this turn, taken before any callback runs: a callback may
  // remove watches, its own or later ones (the host skips the ids that are
  // gone), and may watch a new descriptor under a number just freed. What
  // did not fit into this turn is still ready at the next one.
  std::vector<WatchId> ready;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == FWakeFd) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t drained = ::read(FWakeFd, &count, sizeof count);
      continue;
    }
    auto ids = FByFd.find(fd);
    if (ids == FByFd.end()) continue;
    // An error or hang-up is ready for both: the next read or write tells.
    const std::uint32_t got = events[i].events;
    const bool readable = got & (EPOLLIN | EPOLLERR | EPOLLHUP), writable = got & (EPOLLOUT | EPOLLERR | EPOLLHUP);
    for (WatchId id : ids->second)
      if (FWatches.at(id).readiness == Readiness::Writable ? writable : readable) ready.push_back(id);
  }
  for (WatchId id : ready) FHost.DispatchWatch(id);
}

}  // namespace runtime
