// The guard peer's loops: how a first instance serves its guard. The
// program's own loop is one file per platform, the GLib one in the GLib
// peer only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "guard/guard.h"

namespace guardpeer {

// Serves guard until it stops, the way mode names: "serve" (Guard::Serve),
// "poll" (the program's own wait on Guard::Fd(), then Dispatch; on Windows
// its own wait for messages), "glib" (a GMainLoop with guard/glib.h).
// False for a mode this peer does not have.
bool RunLoop(uniqueinstance::Guard& guard, const std::string& mode);
// The "poll" and "glib" loops; false when the loop failed or this peer has
// none.
bool RunOwnLoop(uniqueinstance::Guard& guard);

// A request a late handler holds, answered with reply once due.
struct Held {
  std::chrono::steady_clock::time_point due;
  int number;
  uniqueinstance::Responder responder;
  uniqueinstance::Reply reply;
};
// Serves guard until it stops from a loop of the program's own that also
// answers each held request once it is due (a timer of that loop: its wait
// ends then), telling answered its number.
bool RunLateLoop(uniqueinstance::Guard& guard, std::vector<Held>& held, const std::function<void(int)>& answered);
// One wait of that loop: for the guard's work, at most timeoutMs (-1: no
// limit); false when the wait failed.
bool WaitForWork(uniqueinstance::Guard& guard, int timeoutMs);
bool RunGlibLoop(uniqueinstance::Guard& guard);
void SetVariable(const std::string& name, const std::string& value);

}  // namespace guardpeer
