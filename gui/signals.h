// Requests from outside to end the program. On Unix these are signals: the
// session's SIGTERM at logout or shutdown (and kill's default), SIGINT from
// Ctrl+C in the program's terminal, SIGHUP when that terminal closes. Left
// to their default they end the process where it stands, and the channel
// server's socket and lock file stay behind; taken here, they end the
// program the way its Close does, from inside the event loop, so that every
// form and what it holds is destroyed as usual. A signal that was ignored
// when the program started (the shell does so for SIGINT of a job started
// with `&`, nohup for SIGHUP) stays ignored. Windows sends a program no such
// request that it must answer: nothing is taken there.
#pragma once

#include <functional>
#include <memory>

#include "runtime/eventloop.h"

namespace gui {

// While it lives, each request to end the program calls onEnd from loop,
// on the loop's thread, never from inside another callback. One at a time
// per process: the signals' handlers are the process's.
class EndSignals {
 public:
  EndSignals(runtime::EventLoop& loop, std::function<void()> onEnd);
  // From here on the signals take their earlier course again.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Whether a request has come that the loop has not handled yet (the
  // program was busy outside the loop, waiting for another process, say).
  bool Pending() const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace gui
