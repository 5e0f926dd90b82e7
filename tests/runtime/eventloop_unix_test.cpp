// Wake from another thread while the loop's back ends come and go: the
// back end that HandOver replaces may be destroyed as soon as HandOver
// returns, however a concurrent Wake stands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runtime/eventloop.h"

namespace rtltest {
namespace {

using namespace std::chrono_literals;

// What a back end leaves behind: whether it has gone, and how many Wakes
// were still inside it when it went.
struct Record {
  std::atomic<bool> gone{false};
  std::atomic<int> inside{0};  // Wakes inside it now
  std::atomic<int> lateWakes{0};
};

// A back end whose Wake from another thread takes a while (as a system
// call may, on a loaded machine), so that such a Wake is inside it most of
// the time. A Wake on the loop's own thread is quick.
class SlowWakeBackEnd final : public runtime::EventLoopBackEnd {
 public:
  explicit SlowWakeBackEnd(Record* record) : FRecord(record), FLoopThread(std::this_thread::get_id()) {}
  ~SlowWakeBackEnd() override { FRecord->gone = true; }
  void Pump(runtime::PumpMode) noexcept override {}
  bool Watch(runtime::WatchId, runtime::Waitable, runtime::Readiness) noexcept override { return true; }
  void Unwatch(runtime::WatchId) noexcept override {}
  void Wake() noexcept override {
    Record* record = FRecord;
    if (std::this_thread::get_id() == FLoopThread) return;
    ++record->inside;
    std::this_thread::sleep_for(5ms);
    if (record->gone) ++record->lateWakes;
    --record->inside;
  }

 private:
  Record* FRecord;
  std::thread::id FLoopThread;
};

TEST(EventLoopThreadsTest, HandOverReturnsOnlyOnceNoWakeIsInsideTheBackEndItLeaves) {
  constexpr int kHandOvers = 20;
  Record records[kHandOvers + 1];
  runtime::EventLoop loop;
  auto current = std::make_unique<SlowWakeBackEnd>(&records[0]);
  loop.HandOver(*current);
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      loop.Wake();
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 1; i <= kHandOvers; ++i) {
    // Each hand-over comes while a Wake is inside the back end it leaves.
    for (int waited = 0; records[i - 1].inside == 0 && waited < 5000; ++waited) std::this_thread::sleep_for(1ms);
    if (records[i - 1].inside == 0) {
      ADD_FAILURE() << "no Wake came within 5 s";
      break;
    }
    auto next = std::make_unique<SlowWakeBackEnd>(&records[i]);
    loop.HandOver(*next);
    current = std::move(next);  // the old one goes at once
  }
  stop = true;
  waker.join();
  current.reset();
  int late = 0;
  for (const Record& record : records) late += record.lateWakes;
  EXPECT_EQ(late, 0) << "Wakes were still inside back ends that had gone";
}

}  // namespace
}  // namespace rtltest
