#include "runtime/looptimer_unix.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/eintr_unix.h"

namespace runtime {

LoopTimer::LoopTimer(EventLoop* loop, std::function<void()> onExpired)
    : FLoop(loop),
      FLoopLifetime(loop->Lifetime()),
      FOnExpired(std::move(onExpired)),
      FFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

LoopTimer::~LoopTimer() { StopWatching(); }

// A timer that outlives its loop has nothing to unwatch.
void LoopTimer::StopWatching() {
  if (FWatch && !FLoopLifetime.expired()) FLoop->Unwatch(FWatch);
  FWatch = 0;
}

void LoopTimer::ArmAt(Clock::time_point when) {
  if (!FFd) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // An all-zero value would disarm: a time at or before the clock's origin
  // is due at once anyway.
  if (ns <= 0) ns = 1;
  itimerspec value{};
  value.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  value.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (::timerfd_settime(FFd.Get(), TFD_TIMER_ABSTIME, &value, nullptr) != 0) return;  // only with bad arguments
  FArmed = true;
  FWhen = when;
  if (!FWatch) FWatch = FLoop->Watch(FFd.Get(), [this] { OnReadable(); });
}

void LoopTimer::Disarm() {
  if (!FArmed) return;
  itimerspec zero{};
  ::timerfd_settime(FFd.Get(), 0, &zero, nullptr);
  FArmed = false;
  StopWatching();
}

void LoopTimer::OnReadable() {
  std::uint64_t expirations;
  const ssize_t n = RetryOnEintr([&] { return ::read(FFd.Get(), &expirations, sizeof expirations); });
  if (n != sizeof expirations) return;  // re-armed or disarmed since it became readable
  FArmed = false;
  StopWatching();
  FOnExpired();
}

}  // namespace runtime
