// The Win32 event-loop back end: a watched handle and a wake from another
// thread each end the loop's wait, in a process with no window at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "runtime/eventloop.h"
#include "runtime/eventloop_win32.h"
#include "tests/runtime/loop_support.h"

namespace rtltest {
namespace {

// An auto-reset event that the loop watches; counts its signals.
struct WatchedEvent {
  explicit WatchedEvent(runtime::EventLoop& loop) : loop(loop), handle(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    id = loop.Watch(reinterpret_cast<runtime::Waitable>(handle), [this] { ++signals; });
  }
  ~WatchedEvent() {
    loop.Unwatch(id);
    CloseHandle(handle);
  }
  static void Set(void* self) { SetEvent(static_cast<WatchedEvent*>(self)->handle); }
  runtime::EventLoop& loop;
  HANDLE handle;
  runtime::WatchId id;
  std::atomic<int> signals{0};
};

class MessageQueueLoopTest : public ::testing::Test {
 protected:
  MessageQueueLoopTest() : queue(loop) { loop.HandOver(queue); }
  runtime::EventLoop loop;
  runtime::MessageQueueLoop queue;
};

// The loop waits until what the other thread does ends the wait. Should
// nothing end it within 10 s, the rescue event does.
TEST_F(MessageQueueLoopTest, ASignalledHandleIsDispatchedFromTheLoopsWait) {
  WatchedEvent watched(loop), rescue(loop);
  {
    LaterOnAnotherThread signal(200, &WatchedEvent::Set, &watched);
    LaterOnAnotherThread later(10000, &WatchedEvent::Set, &rescue);
    while (watched.signals == 0 && rescue.signals == 0) loop.Pump(runtime::PumpMode::WaitForEvents);
    later.Cancel();
  }
  EXPECT_EQ(watched.signals, 1) << "an auto-reset event is dispatched once per SetEvent";
  EXPECT_EQ(rescue.signals, 0) << "the signalled handle did not end the wait";
}

TEST_F(MessageQueueLoopTest, AWakeFromAnotherThreadEndsTheWait) {
  WatchedEvent rescue(loop);
  std::atomic<bool> woken{false};
  struct Waker {
    static void Wake(void* self) {
      auto* waker = static_cast<Waker*>(self);
      *waker->woken = true;
      waker->loop->Wake();
    }
    runtime::EventLoop* loop;
    std::atomic<bool>* woken;
  } waker{&loop, &woken};
  {
    LaterOnAnotherThread wake(200, &Waker::Wake, &waker);
    LaterOnAnotherThread later(10000, &WatchedEvent::Set, &rescue);
    // woken is set before the wake is posted: a wait that began before
    // it was set ends with the wake, and one that began after finds the
    // wake's message already waiting.
    while (!woken && rescue.signals == 0) loop.Pump(runtime::PumpMode::WaitForEvents);
    later.Cancel();
  }
  EXPECT_EQ(rescue.signals, 0) << "the wake did not end the wait";
}

// Someone asked the thread to end: WM_QUIT goes to the program's handler,
// not to a window.
TEST_F(MessageQueueLoopTest, AQuitMessageGoesToTheProgramsHandler) {
  int quits = 0;
  queue.SetOnQuit([&] { ++quits; });
  PostQuitMessage(0);
  loop.Pump(runtime::PumpMode::DontWait);
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace rtltest
