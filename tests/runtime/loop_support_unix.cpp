/*
 * Provides the loop tests with a pipe as the source to watch and a cancellable delayed call on a
 * std::thread.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/runtime/loop_support.h"

namespace rtltest {

struct ReadySource::Handles {
  int fds[2] = {-1, -1};
};

ReadySource::ReadySource() : FHandles(std::make_unique<Handles>()) {
  if (pipe(FHandles->fds) != 0) std::abort();
}

ReadySource::~ReadySource() {
  close(FHandles->fds[0]);
  close(FHandles->fds[1]);
}

runtime::Waitable ReadySource::What() const { return FHandles->fds[0]; }

void ReadySource::Raise() {
  const char byte = 'r';
  if (write(FHandles->fds[1], &byte, 1) != 1) std::abort();
}

// Takes one byte, so it undoes one Raise; after two, the source stays ready until a second Lower.
// With the pipe empty, the read would block.
void ReadySource::Lower() {
  char byte;
  if (read(FHandles->fds[0], &byte, 1) != 1) std::abort();
}

struct LaterOnAnotherThread::Thread {
  std::atomic<int> state{0};  // 0 waiting, 1 cancelled, 2 acting
  std::thread thread;
};

LaterOnAnotherThread::LaterOnAnotherThread(int pauseMs, void (*act)(void*), void* context)
    : FThread(std::make_unique<Thread>()) {
  Thread* self = FThread.get();
  self->thread = std::thread([self, pauseMs, act, context] {
    // Sleeps in steps of 10 ms so that a Cancel, and the destructor that joins, need not wait out
    // a long pause.
    for (int waited = 0; waited < pauseMs && self->state == 0; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int waiting = 0;
    // Only one of this exchange and Cancel's can move the state from 0, so act never runs after a
    // successful Cancel.
    if (self->state.compare_exchange_strong(waiting, 2)) act(context);
  });
}

bool LaterOnAnotherThread::Cancel() {
  int waiting = 0;
  return FThread->state.compare_exchange_strong(waiting, 1) || FThread->state == 1;
}

LaterOnAnotherThread::~LaterOnAnotherThread() {
  Cancel();
  FThread->thread.join();
}

}  // namespace rtltest
