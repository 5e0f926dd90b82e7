#include "runtime/pollloop_unix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "runtime/eintr_unix.h"

namespace runtime {

PollLoop::PollLoop(EventLoopHost& host) : FHost(host) {
  // Made now rather than by the first Wake, which may come from another
  // thread.
  FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

PollLoop::~PollLoop() {
  if (FWakeFd >= 0) ::close(FWakeFd);
}

bool PollLoop::Watch(WatchId id, Waitable fd, Readiness readiness) noexcept {
  FWatches[id] = {static_cast<int>(fd), readiness == Readiness::Writable ? POLLOUT : POLLIN};
  return true;
}

void PollLoop::Unwatch(WatchId id) noexcept { FWatches.erase(id); }

void PollLoop::Wake() noexcept {
  if (FWakeFd < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the loop; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void PollLoop::Pump(PumpMode mode) noexcept {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.reserve(FWatches.size() + 1);
  ids.reserve(FWatches.size());
  for (const auto& [id, watch] : FWatches) {
    fds.push_back(pollfd{watch.first, watch.second, 0});
    ids.push_back(id);
  }
  if (FWakeFd >= 0) fds.push_back(pollfd{FWakeFd, POLLIN, 0});
  const int timeout = mode == PumpMode::WaitForEvents ? -1 : 0;
  const int n = RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), timeout); });
  if (n <= 0) return;
  if (FWakeFd >= 0 && fds.back().revents) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t drained = ::read(FWakeFd, &count, sizeof count);
  }
  // A callback may remove watches, its own or later ones; the host skips
  // the ids that are gone.
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (fds[i].revents) FHost.DispatchWatch(ids[i]);
}

}  // namespace runtime
