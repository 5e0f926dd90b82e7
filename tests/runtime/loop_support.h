// What the event-loop tests need of the platform: its own back end, a
// source the loop can watch, and a thread that wakes the loop later.
#pragma once

#include <memory>

#include "runtime/eventloop.h"

namespace rtltest {

// The platform's own back end (poll on Unix, the message queue on Windows)
// for the loop of this thread; on Unix the epoll back end in the test
// program that runs the same cases on it (backend_*_unix.cpp).
std::unique_ptr<runtime::EventLoopBackEnd> MakeBackEnd(runtime::EventLoopHost& host);

// Something the loop watches; ready from Raise until Lower.
class ReadySource {
 public:
  ReadySource();
  ~ReadySource();
  ReadySource(const ReadySource&) = delete;
  ReadySource& operator=(const ReadySource&) = delete;

  runtime::Waitable What() const;
  void Raise();
  void Lower();

 private:
  struct Handles;
  std::unique_ptr<Handles> FHandles;
};

// Runs act on a thread of its own once pauseMs have passed, unless Cancel
// came first; waits for that thread when it goes.
class LaterOnAnotherThread {
 public:
  LaterOnAnotherThread(int pauseMs, void (*act)(void*), void* context);
  // Until now: act has not run.
  bool Cancel();
  ~LaterOnAnotherThread();
  LaterOnAnotherThread(const LaterOnAnotherThread&) = delete;
  LaterOnAnotherThread& operator=(const LaterOnAnotherThread&) = delete;

 private:
  struct Thread;
  std::unique_ptr<Thread> FThread;
};

}  // namespace rtltest
