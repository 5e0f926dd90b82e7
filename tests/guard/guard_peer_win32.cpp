#include <windows.h>

#include <cstdlib>

#include "tests/guard/guard_peer.h"

namespace guardpeer {

bool RunOwnLoop(uniqueinstance::Guard& guard) {
  // A program's own wait for the thread's messages, the guard's work done
  // when they come.
  while (guard.Serving()) {
    WaitMessage();
    guard.Dispatch();
  }
  return true;
}

bool WaitForWork(uniqueinstance::Guard&, int timeoutMs) {
  return MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs),
                                   QS_ALLINPUT) != WAIT_FAILED;
}

bool RunGlibLoop(uniqueinstance::Guard&) { return false; }

void SetVariable(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

}  // namespace guardpeer
