/*
 * Provides the loop tests with the message-queue back end, an event as the source to watch and a
 * cancellable delayed call on a Win32 thread.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "runtime/eventloop_win32.h"
#include "tests/runtime/loop_support.h"

namespace rtltest {

std::unique_ptr<runtime::EventLoopBackEnd> MakeBackEnd(runtime::EventLoopHost& host) {
  return std::make_unique<runtime::MessageQueueLoop>(host);
}

// A manual-reset event: a wait does not take its signal.
struct ReadySource::Handles {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

ReadySource::ReadySource() : FHandles(std::make_unique<Handles>()) {
  if (!FHandles->event) std::abort();
}

ReadySource::~ReadySource() { CloseHandle(FHandles->event); }

runtime::Waitable ReadySource::What() const { return reinterpret_cast<runtime::Waitable>(FHandles->event); }

// Signals do not add up: after several calls, one Lower makes the event unready again.
void ReadySource::Raise() { SetEvent(FHandles->event); }

void ReadySource::Lower() { ResetEvent(FHandles->event); }

struct LaterOnAnotherThread::Thread {
  int pauseMs;
  void (*act)(void*);
  void* context;
  std::atomic<int> state{0};  // 0 waiting, 1 cancelled, 2 acting
  HANDLE handle = nullptr;
  // Static because CreateThread takes a plain function; the object comes in through the void
  // pointer.
  static DWORD WINAPI Run(void* self) {
    auto* thread = static_cast<Thread*>(self);
    for (int waited = 0; waited < thread->pauseMs && thread->state == 0; waited += 10) Sleep(10);
    int waiting = 0;
    // If Cancel has already moved the state to 1, the exchange fails and act is skipped.
    if (thread->state.compare_exchange_strong(waiting, 2)) thread->act(thread->context);
    return 0;
  }
};

LaterOnAnotherThread::LaterOnAnotherThread(int pauseMs, void (*act)(void*), void* context)
    : FThread(std::make_unique<Thread>()) {
  // The fields are filled before CreateThread, since the new thread may read them at once.
  FThread->pauseMs = pauseMs;
  FThread->act = act;
  FThread->context = context;
  FThread->handle = CreateThread(nullptr, 0, &Thread::Run, FThread.get(), 0, nullptr);
  if (!FThread->handle) std::abort();
}

bool LaterOnAnotherThread::Cancel() {
  int waiting = 0;
  // The second test makes a repeated Cancel return true again; false means that act has started or
  // finished.
  return FThread->state.compare_exchange_strong(waiting, 1) || FThread->state == 1;
}

LaterOnAnotherThread::~LaterOnAnotherThread() {
  Cancel();
  // Run uses the Thread object until it returns, so the object may be freed only after this wait.
  WaitForSingleObject(FThread->handle, INFINITE);
  CloseHandle(FThread->handle);
}

}  // namespace rtltest
