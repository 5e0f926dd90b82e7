#include <poll.h>
#include <stdlib.h>

#include <cerrno>

#include "tests/guard/guard_peer.h"

namespace guardpeer {

bool RunOwnLoop(uniqueinstance::Guard& guard) {
  // A program's own loop: one descriptor among its others, watched for
  // reading, the guard's work done when it is ready.
  while (guard.Serving()) {
    pollfd ready{guard.Fd(), POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    if (ready.revents) guard.Dispatch();
  }
  return true;
}

bool WaitForWork(uniqueinstance::Guard& guard, int timeoutMs) {
  pollfd ready{guard.Fd(), POLLIN, 0};
  return ::poll(&ready, 1, timeoutMs) >= 0 || errno == EINTR;
}

void SetVariable(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace guardpeer
