// Wake from another thread while the loop's back ends come and go: the
// back end that HandOver replaces may be destroyed at once, however a
// concurrent Wake stands (run under the sanitizers to see a use after
// free).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "rtl/eventloop.h"
#include "tests/rtl/loop_support.h"

namespace rtltest {
namespace {

TEST(EventLoopThreadsTest, AWakeFromAnotherThreadNeverReachesABackEndThatHasGone) {
  rtl::EventLoop loop;
  std::unique_ptr<rtl::EventLoopBackEnd> current = MakeBackEnd(loop);
  loop.HandOver(*current);
  std::atomic<bool> stop{false};
  std::atomic<long> wakes{0};
  std::thread waker([&] {
    while (!stop) {
      loop.Wake();
      ++wakes;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 1000; ++i) {
    std::unique_ptr<rtl::EventLoopBackEnd> next = MakeBackEnd(loop);
    loop.HandOver(*next);
    current = std::move(next);  // the old one goes now
    loop.Pump(rtl::PumpMode::DontWait);
  }
  stop = true;
  waker.join();
  EXPECT_GT(wakes.load(), 0) << "the other thread never woke the loop";
}

}  // namespace
}  // namespace rtltest
