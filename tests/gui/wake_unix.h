// A wake from another thread, seen from inside the application's loop.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui/application.h"
#include "runtime/eventloop.h"

namespace guitest {

// Runs the application's loop until a Wake from another thread ends its
// wait: the idle handler reports done (so the loop sleeps) until the other
// thread has raised its flag, and the wake is the only event. Should the
// wake not end the wait within 10 s, a byte on a watched pipe does, and
// the answer is false.
inline bool WakeEndsTheWait() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::atomic<bool> raised{false}, ended{false}, rescued{false};
  // The loop of this thread, which the other thread wakes (each thread has
  // its own current loop).
  runtime::EventLoop* loop = runtime::CurrentEventLoop();
  runtime::WatchId rescue = loop->Watch(fds[0], [&] {
    char byte;
    if (read(fds[0], &byte, 1) == 1) rescued = true;
  });
  gui::Application->AddOnIdleHandler([&](runtime::TObject*, bool&) {
    if (raised) gui::Application->Terminate();
  });
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raised = true;
    loop->Wake();
    for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
      char byte = 'r';
      if (write(fds[1], &byte, 1) != 1) std::abort();
    }
  });
  gui::Application->Run();
  ended = true;
  waker.join();
  loop->Unwatch(rescue);
  close(fds[0]);
  close(fds[1]);
  return !rescued;
}

}  // namespace guitest
