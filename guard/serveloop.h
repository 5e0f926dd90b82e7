// Where a first instance serves from: the loop its channel server runs on,
// and how a program pumps it. One implementation per platform.
//
// Unix: the loop of the GUI class library when the thread that makes the
// guard runs one (runtime::CurrentEventLoop() then); else a loop of the
// guard's own on an epoll back end (runtime/epollloop_unix.h), whose
// descriptor is Fd(). The guard hands that loop to its channel server by
// name; the guard's own loop is never any thread's current loop, so every
// guard has its own, whatever other guards of the process do. Windows: the
// thread's message queue, which any message loop of the thread pumps.
#pragma once

#include <functional>
#include <memory>

namespace runtime {
class EventLoop;
}

namespace uniqueinstance {

class ServeLoop {
 public:
  ServeLoop();
  ~ServeLoop();
  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  // The loop for the channel server to serve from (TSimpleIPCServer::
  // SetServingLoop), made when first needed; null where the server needs
  // none (Windows), or when the system gave no loop (the server's start
  // then fails).
  runtime::EventLoop* ServerLoop();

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
  std::unique_ptr<State> state_;
};

}  // namespace uniqueinstance
