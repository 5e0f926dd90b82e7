#include "tests/guard/guard_peer.h"

namespace guardpeer {

// The plain peer has no GLib; guard_glib_peer has.
bool RunGlibLoop(uniqueinstance::Guard&) { return false; }

}  // namespace guardpeer
