// A system call that a signal interrupts before it has done anything fails
// with EINTR; the program then makes it again, as if no signal had come.
// Two calls are exceptions and must not go through RetryOnEintr: close()
// (on Linux the descriptor is gone either way, and a second close could hit
// a number reused meanwhile) and connect() (the connection goes on in the
// background; a second connect fails with EALREADY).
#pragma once

#include <cerrno>

namespace runtime {

// Calls call() until it returns anything but -1 with errno EINTR, and
// returns that. call() computes its arguments afresh each time (a time-out
// that shrinks, say).
template <class Call>
auto RetryOnEintr(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace runtime
