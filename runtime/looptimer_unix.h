// A one-shot timer that calls back from the application's event loop. It is
// a timerfd watched by the event loop while armed, and not watched at
// all otherwise, so a disarmed timer never wakes the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/eventloop.h"
#include "runtime/unique_fd_unix.h"

namespace runtime {

class LoopTimer {
 public:
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the timerfd

  LoopTimer(EventLoop* loop, std::function<void()> onExpired);
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // False when the system had no timer to give; such a timer never calls.
  bool Valid() const { return FFd.Valid(); }
  // Calls back once, at when or as soon after as the loop runs; replaces an
  // earlier arming.
  void ArmAt(Clock::time_point when);
  void Disarm();
  bool Armed() const { return FArmed; }
  Clock::time_point ArmedAt() const { return FWhen; }

  // For waits outside the loop: the descriptor that turns readable when the
  // timer expires, and what the loop would call then.
  int Fd() const { return FFd.Get(); }
  void OnReadable();

 private:
  void StopWatching();

  EventLoop* FLoop;
  std::weak_ptr<const void> FLoopLifetime;
  std::function<void()> FOnExpired;
  UniqueFd FFd;
  WatchId FWatch = 0;
  bool FArmed = false;
  Clock::time_point FWhen{};
};

}  // namespace runtime
