// The X server's current time, asked for without waiting. The server
// stamps every event with its time; a zero-length append to a property of a
// window whose property changes Qt selects (all its top-level windows)
// changes nothing but makes the server send a PropertyNotify with that
// time. The event comes in through Qt's event queue like any other, and a
// native event filter takes it from there on the GUI thread; nothing waits
// for it, and Qt's own handling of its events is left as it is.
#pragma once

#include <xcb/xcb.h>

#include <functional>

namespace uniqueinstance::qt {

// Asks for the server time through a zero-length append to property marker
// of window; done runs with the time when the server's notification of it
// arrives. A newer ask replaces an unanswered one.
void AskServerTime(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t marker,
                   std::function<void(xcb_timestamp_t)> done);

}  // namespace uniqueinstance::qt
