// The epoll back end, whose one descriptor a program's own loop watches:
// it is readable exactly while the loop has something to do. The event
// loop's shared cases run on this back end too (eventloop_test.cpp,
// backend_epoll_unix.cpp).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/epollloop_unix.h"
#include "runtime/eventloop.h"
#include "tests/runtime/loop_support.h"

namespace rtltest {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

class EpollLoopTest : public ::testing::Test {
 protected:
  EpollLoopTest() : backEnd(loop) { loop.HandOver(backEnd); }
  runtime::EventLoop loop;
  runtime::EpollLoop backEnd;
};

TEST_F(EpollLoopTest, ItsDescriptorIsReadableWhileAWatchedSourceIsReadyOrAWakeIsPending) {
  ASSERT_TRUE(backEnd.Valid());
  ReadySource source;
  int calls = 0;
  loop.Watch(source.What(), [&] { ++calls; });
  EXPECT_FALSE(Readable(backEnd.Fd())) << "idle";

  source.Raise();
  EXPECT_TRUE(Readable(backEnd.Fd()));
  // Level-triggered: dispatched on every pump while it stays ready.
  loop.Pump(runtime::PumpMode::DontWait);
  loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Readable(backEnd.Fd()));
  source.Lower();
  EXPECT_FALSE(Readable(backEnd.Fd()));

  loop.Wake();
  EXPECT_TRUE(Readable(backEnd.Fd()));
  loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_FALSE(Readable(backEnd.Fd())) << "the wake was taken";
  EXPECT_EQ(calls, 2);
}

TEST_F(EpollLoopTest, OneDescriptorWatchedTwiceCallsBackForEachUntilItsWatchGoes) {
  ReadySource source;
  std::vector<std::string> log;
  const runtime::WatchId first = loop.Watch(source.What(), [&] { log.push_back("first"); });
  loop.Watch(source.What(), [&] { log.push_back("second"); });
  source.Raise();
  loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  loop.Unwatch(first);
  log.clear();
  loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_EQ(log, (std::vector<std::string>{"second"}));
}

TEST_F(EpollLoopTest, ADescriptorNumberUsedAgainAfterItsWatchWentIsWatchedAnew) {
  int calls = 0;
  int number = -1;
  {
    ReadySource gone;
    number = static_cast<int>(gone.What());
    const runtime::WatchId id = loop.Watch(gone.What(), [&] { ++calls; });
    loop.Unwatch(id);
  }
  ReadySource again;  // takes the lowest free numbers: the same again
  ASSERT_EQ(static_cast<int>(again.What()), number);
  loop.Watch(again.What(), [&] { ++calls; });
  again.Raise();
  loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_EQ(calls, 1);
}

TEST_F(EpollLoopTest, AWaitingPumpReturnsForAWakeFromAnotherThread) {
  LaterOnAnotherThread later(
      50, [](void* loop) { static_cast<runtime::EventLoop*>(loop)->Wake(); }, &loop);
  loop.Pump(runtime::PumpMode::WaitForEvents);
  EXPECT_FALSE(later.Cancel()) << "the pump returned before the wake";
}

}  // namespace
}  // namespace rtltest
