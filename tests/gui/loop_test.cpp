/*
 * Drives the application's event loop with bytes sent through a pipe and checks how messages, idle
 * handlers, errors and Terminate follow one another. WatchedPipe registers its read end with the
 * current loop, collects what arrives and then calls the test's onRead. The tests send bytes
 * before Run or from a second thread, and Run returns once a handler has called Terminate. Order
 * is judged by what the callbacks record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/eventloop.h"
#include "tests/gui/fixture.h"
#include "tests/gui/wake_unix.h"

namespace guitest {
namespace {

// A pipe whose read end the loop watches.
struct WatchedPipe {
  WatchedPipe() {
    EXPECT_EQ(pipe(fds), 0);
    // The callback keeps this, so the object must stay where it is until it is unwatched.
    id = runtime::CurrentEventLoop()->Watch(fds[0], [this] {
      char c;
      // Takes one byte per call. A second byte stays in the pipe, which is still readable, so the
      // loop calls back for it on a later turn.
      if (read(fds[0], &c, 1) == 1) received += c;
      if (onRead) onRead();
    });
  }
  ~WatchedPipe() {
    // Unwatched before closing, so that the loop does not go on watching a closed descriptor, or a
    // new one that reuses its number.
    runtime::CurrentEventLoop()->Unwatch(id);
    close(fds[0]);
    close(fds[1]);
  }
  void Send(char c) { ASSERT_EQ(write(fds[1], &c, 1), 1); }
  int fds[2];
  int id;
  std::string received;
  std::function<void()> onRead;
};

TEST_F(AppTest, IdleHandlersRunAfterPendingMessagesAsFirstGoesToTheHead) {
  WatchedPipe pipe;
  std::vector<std::string> order;
  pipe.onRead = [&] { order.push_back("message " + pipe.received); };
  gui::Application->AddOnIdleHandler([&](runtime::TObject*, bool&) { order.push_back("B"); }, true);
  gui::Application->AddOnIdleHandler([&](runtime::TObject*, bool&) { order.push_back("C"); }, false);
  // Added last but at the head, so it runs before B. Its call to Terminate does not keep B and C
  // from running in the same round.
  gui::Application->AddOnIdleHandler(
      [&](runtime::TObject* sender, bool& done) {
        EXPECT_EQ(sender, gui::Application);
        EXPECT_TRUE(done) << "idle processing starts with done set";
        order.push_back("A");
        gui::Application->Terminate();
        done = false;
      },
      true);
  pipe.Send('1');
  pipe.Send('2');
  gui::Application->Run();
  // Both bytes wait in one pending batch (level-triggered: one read per turn
  // of a ready watch), then the idle handlers in list order, and the loop
  // ends without waiting.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], "message 1");
  // How many messages come before the idle round is left open, so just the first entry and the
  // last three are compared.
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(AppTest, TheLoopWaitsForTheNextMessageOnlyWhenTheHandlersAreDone) {
  WatchedPipe pipe;
  int notDoneTurns = 0;
  bool waitedFor = false;
  // Not done five times: five turns with no message at all, never waiting.
  gui::Application->AddOnIdleHandler([&](runtime::TObject*, bool& done) {
    if (notDoneTurns < 5) {
      ++notDoneTurns;
      done = false;
      return;
    }
    // Returning without touching done leaves it true, which lets the loop wait. The byte from the
    // other thread ends that wait, and the next idle call finds it in received.
    if (pipe.received.empty()) return;  // done: wait for the message below
    waitedFor = true;
    gui::Application->Terminate();
  });
  // The delay lets the five turns pass before the byte arrives. This thread just writes to the
  // pipe; received and the counters are touched by the loop's thread alone.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pipe.Send('x');
  });
  gui::Application->Run();
  sender.join();
  EXPECT_EQ(notDoneTurns, 5);
  EXPECT_TRUE(waitedFor);
  EXPECT_EQ(pipe.received, "x");
}

TEST_F(AppTest, TerminateFromAMessageSkipsIdleProcessingAndEndsTheLoop) {
  WatchedPipe pipe;
  int idleCalls = 0;
  pipe.onRead = [] { gui::Application->Terminate(); };
  gui::Application->AddOnIdleHandler([&](runtime::TObject*, bool&) { ++idleCalls; });
  pipe.Send('q');
  gui::Application->Run();
  EXPECT_TRUE(gui::Application->Terminated());
  EXPECT_EQ(idleCalls, 0);
}

TEST_F(AppTest, AnErrorInAMessageHandlerIsShownAndTheLoopGoesOn) {
  WatchedPipe pipe;
  pipe.onRead = [&] {
    // The first byte throws. The second makes received "et" and ends the loop, so Run can return
    // only if the loop outlived the exception.
    if (pipe.received == "e") throw runtime::Exception("handler failed");
    gui::Application->Terminate();
  };
  pipe.Send('e');
  pipe.Send('t');
  ::testing::internal::CaptureStderr();
  gui::Application->Run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("handler failed"));
  EXPECT_EQ(pipe.received, "et");
}

TEST_F(AppTest, AWakeFromAnotherThreadEndsTheWait) {
  EXPECT_TRUE(WakeEndsTheWait());
  EXPECT_FALSE(gui::platform::WidgetSetLoaded()) << "the program's own loop did the waiting";
}

}  // namespace
}  // namespace guitest
