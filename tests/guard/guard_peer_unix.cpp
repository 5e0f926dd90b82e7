#include <poll.h>
#include <stdlib.h>

#include <cerrno>

#include "tests/guard/guard_peer.h"

namespace guardpeer {

bool RunLoop(uniqueinstance::Guard& guard, const std::string& mode) {
  if (mode == "serve") {
    guard.Serve();
    return true;
  }
  if (mode == "poll") {
    // A program's own loop: one descriptor among its others, watched for
    // reading, the guard's work done when it is ready.
    while (guard.Serving()) {
      pollfd ready{guard.Fd(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      if (ready.revents) guard.Dispatch();
    }
    return true;
  }
  if (mode == "glib") return RunGlibLoop(guard);
  return false;
}

void SetVariable(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace guardpeer
