// A bound on a step that must return by itself (a send with a time limit,
// say): when it has not returned in time, the test program says which step
// hung and ends at once, instead of hanging until ctest's limit for the
// whole program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class Watchdog {
 public:
  Watchdog(std::string step, std::chrono::milliseconds bound)
      : FStep(std::move(step)), FThread([this, bound] {
          std::unique_lock<std::mutex> lock(FMutex);
          if (FCondition.wait_for(lock, bound, [this] { return FDone; })) return;
          std::fprintf(stderr, "FAILED: %s did not return within %lld ms\n", FStep.c_str(),
                       static_cast<long long>(bound.count()));
          std::fflush(stderr);
          std::abort();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FCondition.notify_one();
    FThread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string FStep;
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FDone = false;
  std::thread FThread;
};

}  // namespace testing_support
