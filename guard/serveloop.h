// Where a first instance serves from: the loop its channel server runs on,
// and how a program pumps it. One implementation per platform.
//
// Unix: the loop of the GUI class library when the process runs one
// (rtl::CurrentEventLoop() when the guard is made); else a loop of the
// guard's own on an epoll back end (rtl/epollloop_unix.h), whose descriptor
// is Fd(), made current while the guard serves so that the channel server
// runs on it. Windows: the thread's message queue, which any message loop
// of the thread pumps.
#pragma once

#include <functional>
#include <memory>

namespace uniqueinstance {

class ServeLoop {
 public:
  ServeLoop();
  ~ServeLoop();
  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  // Around the life of a started channel server: from before its start to
  // after its stop.
  void Enter();
  void Leave();

  // The descriptor to watch, or -1 (another loop serves, or Windows).
  int Fd() const;
  // Handles what is ready, without waiting.
  void Dispatch();
  // Waits and handles until more() is false.
  void Serve(const std::function<bool()>& more);
  // Makes a waiting Serve look at more() again: on Windows a handler runs
  // inside the thread's wait for messages (its message is sent, not
  // posted), and that wait returns only for a posted one.
  void Wake();
  // Stops the channel server of a handler that asked to stop, once the
  // message it handled has its reply: on Unix at once (the channel sends
  // the reply with the acknowledgement of the message stored last when it
  // stops, and closes on every sender queued behind it, who elect again);
  // on Windows from a message posted to the thread, after the window
  // procedure that carries the reply has returned.
  void StopAfterReply(std::function<void()> stop);

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace uniqueinstance
