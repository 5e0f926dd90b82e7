// Ending on SIGTERM, SIGINT and SIGHUP (gui/signals.h) by the self-pipe
// pattern. A handler may make only async-signal-safe calls and may run on
// any thread (the Qt module starts threads of its own), so it does nothing
// but write one byte to a non-blocking pipe; the event loop watches the read
// end (the Qt module's loop too, once it has taken the watches over), drains
// it and calls the program back there. The byte waits in the pipe while the
// loop is busy, and several signals before the next turn are one request.
//
// The pipe is made once and kept for the life of the process: a handler
// already running on another thread when the handlers are put back may still
// write, and that byte must never reach a descriptor closed and reused
// meanwhile. Both ends are close-on-exec.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // pipe2
#endif
#include "gui/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "runtime/eintr_unix.h"

namespace gui {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int gReadEnd = -1;
volatile sig_atomic_t gWriteEnd = -1;

void OnEndSignal(int) {
  const int savedErrno = errno;
  const char request = 1;
  // A full pipe already holds a request.
  [[maybe_unused]] ssize_t n = ::write(gWriteEnd, &request, 1);
  errno = savedErrno;
}

// False when the system gives no pipe: the signals then keep their course.
bool MakePipeOnce() {
  if (gReadEnd >= 0) return true;
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  gReadEnd = ends[0];
  gWriteEnd = ends[1];
  return true;
}

void Drain() {
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(gReadEnd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;  // EAGAIN: empty
  }
}

bool IgnoredNow(int signal, struct sigaction& current) {
  if (::sigaction(signal, nullptr, &current) != 0) return true;
  return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

}  // namespace

struct EndSignals::State {
  runtime::EventLoop& loop;
  runtime::WatchId watch = 0;
  std::vector<std::pair<int, struct sigaction>> taken;  // each with what it had before
};

EndSignals::EndSignals(runtime::EventLoop& loop, std::function<void()> onEnd) : FState(new State{loop}) {
  if (!MakePipeOnce()) return;
  // What an earlier holder left unhandled is not a request to this one.
  Drain();
  FState->watch = loop.Watch(gReadEnd, [onEnd = std::move(onEnd)] {
    Drain();
    onEnd();
  });
  for (int signal : kEndSignals) {
    struct sigaction before {};
    if (IgnoredNow(signal, before)) continue;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // The loop learns of the signal through the pipe; calls it interrupts
    // go on as if it had not come. Only the first is asked for politely: a
    // second one (Ctrl+C pressed again while a start still waits on an
    // instance that does not answer, say) ends the program at once, as it
    // would without this.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(signal, &action, nullptr) == 0) FState->taken.emplace_back(signal, before);
  }
}

EndSignals::~EndSignals() {
  for (const auto& [signal, before] : FState->taken) ::sigaction(signal, &before, nullptr);
  if (FState->watch) FState->loop.Unwatch(FState->watch);
}

bool EndSignals::Pending() const {
  if (!FState->watch) return false;
  pollfd request{gReadEnd, POLLIN, 0};
  return runtime::RetryOnEintr([&] { return ::poll(&request, 1, 0); }) > 0;
}

}  // namespace gui
