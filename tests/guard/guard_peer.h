// The guard peer's loops: how a first instance serves its guard. The
// program's own loop is one file per platform, the GLib one in the GLib
// peer only.
#pragma once

#include <string>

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
bool RunGlibLoop(uniqueinstance::Guard& guard);
void SetVariable(const std::string& name, const std::string& value);

}  // namespace guardpeer
