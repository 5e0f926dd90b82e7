// The program's event loop over the platform's own back end: watches, and
// calls asked for with CallSoon, which run from a later Pump, in order,
// across a hand-over between back ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/eventloop.h"
#include "tests/runtime/loop_support.h"

namespace rtltest {
namespace {

using Log = std::vector<std::string>;

class EventLoopTest : public ::testing::Test {
 protected:
  EventLoopTest() : FBackEnd(MakeBackEnd(loop)) { loop.HandOver(*FBackEnd); }

  // Pumps once without waiting; what the calls and callbacks logged then.
  Log Turn() {
    log.clear();
    loop.Pump(runtime::PumpMode::DontWait);
    return log;
  }

  runtime::EventLoop loop;
  Log log;

 private:
  std::unique_ptr<runtime::EventLoopBackEnd> FBackEnd;
};

// Raises a source from another thread, and says whether it had to.
struct Rescue {
  static void Raise(void* self) { static_cast<Rescue*>(self)->source.Raise(); }
  ReadySource source;
};

TEST_F(EventLoopTest, CallsRunFromTheNextPumpInTheOrderAsked) {
  for (const char* name : {"a", "b", "c"}) loop.CallSoon([this, name] { log.push_back(name); });
  EXPECT_TRUE(log.empty()) << "CallSoon itself runs nothing";
  EXPECT_EQ(Turn(), (Log{"a", "b", "c"}));
  EXPECT_EQ(Turn(), Log{}) << "each call runs once";
}

// A call asked from inside a callback (a watch's, or another call) waits
// for a later Pump, even when the one that runs the callback has more to do.
TEST_F(EventLoopTest, ACallAskedFromInsideACallbackRunsFromALaterPump) {
  ReadySource source;
  runtime::WatchId watch = loop.Watch(source.What(), [this, &source] {
    source.Lower();
    log.push_back("watch");
    loop.CallSoon([this] {
      log.push_back("asked by the watch");
      loop.CallSoon([this] { log.push_back("asked by a call"); });
    });
  });
  source.Raise();
  EXPECT_EQ(Turn(), Log{"watch"});
  EXPECT_EQ(Turn(), Log{"asked by the watch"});
  EXPECT_EQ(Turn(), Log{"asked by a call"});
  EXPECT_EQ(Turn(), Log{});
  loop.Unwatch(watch);
}

// A callback that asks for a call and then runs the loop itself (as a
// message handler may) does not get its call run inside it; a call asked
// before, outside any Pump, does run from the nested Pump.
TEST_F(EventLoopTest, ACallbackThatPumpsDoesNotRunItsOwnCallInside) {
  loop.CallSoon([this] {
    log.push_back("first");
    loop.CallSoon([this] { log.push_back("second"); });
    loop.Pump(runtime::PumpMode::DontWait);
    loop.Pump(runtime::PumpMode::DontWait);
    log.push_back("first returns");
  });
  EXPECT_EQ(Turn(), (Log{"first", "first returns"}));
  EXPECT_EQ(Turn(), Log{"second"});
}

TEST_F(EventLoopTest, APumpWithACallDueDoesNotWaitForEvents) {
  Rescue rescue;
  runtime::WatchId watch = loop.Watch(rescue.source.What(), [&] { rescue.source.Lower(); });
  bool ran = false;
  loop.CallSoon([&] { ran = true; });
  LaterOnAnotherThread later(10000, &Rescue::Raise, &rescue);
  loop.Pump(runtime::PumpMode::WaitForEvents);
  EXPECT_TRUE(later.Cancel()) << "the Pump waited for an event with a call due";
  EXPECT_TRUE(ran);
  loop.Unwatch(watch);
}

TEST_F(EventLoopTest, AFailingCallIsRethrownFromPumpAndTheOthersStillRun) {
  loop.CallSoon([this] { log.push_back("a"); });
  loop.CallSoon([] { throw std::runtime_error("call failed"); });
  loop.CallSoon([this] { log.push_back("c"); });
  EXPECT_THAT([&] { loop.Pump(runtime::PumpMode::DontWait); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq("call failed")));
  EXPECT_EQ(log, (Log{"a", "c"}));
}

// The calls and watches waiting under one back end are the new one's once
// it takes over, and the old one may go.
TEST_F(EventLoopTest, CallsAndWatchesWaitingAtAHandOverRunUnderTheNewBackEnd) {
  ReadySource source;
  runtime::WatchId watch = loop.Watch(source.What(), [this, &source] {
    source.Lower();
    log.push_back("watch");
    loop.CallSoon([this] { log.push_back("asked by the watch"); });
  });
  loop.CallSoon([this] { log.push_back("asked before"); });
  source.Raise();
  std::unique_ptr<runtime::EventLoopBackEnd> second = MakeBackEnd(loop);
  {
    std::unique_ptr<runtime::EventLoopBackEnd> first = MakeBackEnd(loop);
    loop.HandOver(*first);
    EXPECT_EQ(Turn(), (Log{"watch", "asked before"})) << "the back end dispatches, then the calls due run";
    loop.HandOver(*second);
  }
  EXPECT_EQ(Turn(), Log{"asked by the watch"});
  loop.Unwatch(watch);
}

// A Wake that reached a back end after its last Pump is not lost with it.
TEST_F(EventLoopTest, AWakeBeforeAHandOverEndsTheNewBackEndsWait) {
  Rescue rescue;
  runtime::WatchId watch = loop.Watch(rescue.source.What(), [&] { rescue.source.Lower(); });
  std::unique_ptr<runtime::EventLoopBackEnd> second = MakeBackEnd(loop);
  loop.Wake();
  loop.HandOver(*second);
  LaterOnAnotherThread later(10000, &Rescue::Raise, &rescue);
  loop.Pump(runtime::PumpMode::WaitForEvents);
  EXPECT_TRUE(later.Cancel()) << "the wake was lost in the hand-over";
  loop.Unwatch(watch);
}

// Moved here from the application's loop tests: the loop's own rule.
TEST_F(EventLoopTest, AWatchMayRemoveItselfFromItsOwnCallback) {
  ReadySource source;
  int calls = 0;
  runtime::WatchId watch = 0;
  watch = loop.Watch(source.What(), [&] {
    ++calls;
    loop.Unwatch(watch);
  });
  source.Raise();
  for (int i = 0; i < 3; ++i) loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_EQ(calls, 1) << "the source stays ready, but its watch is gone";
}

}  // namespace
}  // namespace rtltest
