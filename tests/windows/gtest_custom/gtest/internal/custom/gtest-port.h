// GoogleTest's customisation point, ahead of its own empty one in the
// include path of the Windows test programs. The mingw-w64 tool chain's
// win32 thread model has no std::mutex, which GoogleTest's Notification
// uses; everything else of its locking is its own Win32 code. Notification
// only serves GoogleTest's own tests; this one waits on a flag.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
