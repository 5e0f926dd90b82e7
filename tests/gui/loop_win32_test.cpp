// The Win32 event-loop back end: a watched handle and a wake from another
// thread each end the loop's wait, in a process with no window at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "rtl/eventloop.h"
#include "tests/gui/fixture.h"

namespace guitest {
namespace {

// Runs body on a thread of its own until it returns.
class Thread {
 public:
  template <class F>
  explicit Thread(F& body) : FHandle(CreateThread(nullptr, 0, &Run<F>, &body, 0, nullptr)) {}
  ~Thread() {
    WaitForSingleObject(FHandle, INFINITE);
    CloseHandle(FHandle);
  }

 private:
  template <class F>
  static DWORD WINAPI Run(void* body) {
    (*static_cast<F*>(body))();
    return 0;
  }
  HANDLE FHandle;
};

// An event that the loop watches; counts its signals.
struct WatchedEvent {
  WatchedEvent() : handle(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    id = rtl::CurrentEventLoop()->Watch(reinterpret_cast<rtl::Waitable>(handle), [this] { ++signals; });
  }
  ~WatchedEvent() {
    rtl::CurrentEventLoop()->Unwatch(id);
    CloseHandle(handle);
  }
  HANDLE handle;
  rtl::WatchId id;
  std::atomic<int> signals{0};
};

// The loop waits (its idle handler is done) until what the other thread
// does ends the wait; the handler then ends the loop. Should nothing end
// the wait within 10 s, the rescue event does.
template <class Act>
void RunUntilWoken(Act act, std::atomic<bool>& raised, WatchedEvent& rescue) {
  std::atomic<bool> ended{false};
  gui::Application->AddOnIdleHandler([&](rtl::TObject*, bool&) {
    if (raised) gui::Application->Terminate();
  });
  auto body = [&] {
    Sleep(200);
    act();
    for (int i = 0; i < 1000 && !ended; ++i) Sleep(10);
    if (!ended) SetEvent(rescue.handle);
  };
  {
    Thread thread(body);
    gui::Application->Run();
    ended = true;
  }
}

TEST_F(AppTest, ASignalledHandleIsDispatchedFromTheLoopsWait) {
  WatchedEvent watched, rescue;
  std::atomic<bool> raised{false};
  RunUntilWoken(
      [&] {
        raised = true;
        SetEvent(watched.handle);
      },
      raised, rescue);
  EXPECT_EQ(watched.signals, 1);
  EXPECT_EQ(rescue.signals, 0) << "the signalled handle did not end the wait";
}

TEST_F(AppTest, AWakeFromAnotherThreadEndsTheWait) {
  WatchedEvent rescue;
  std::atomic<bool> raised{false};
  RunUntilWoken(
      [&] {
        raised = true;
        rtl::CurrentEventLoop()->Wake();
      },
      raised, rescue);
  EXPECT_EQ(rescue.signals, 0) << "the wake did not end the wait";
}

}  // namespace
}  // namespace guitest
