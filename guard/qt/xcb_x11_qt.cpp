/*
 * Turns xcb's non-blocking reply check into a bounded wait that looks and sleeps until the request
 * settles, the connection breaks or the deadline passes.
 */
#include "guard/qt/xcb_x11_qt.h"

#include <xcb/xcbext.h>

#include <thread>

namespace uniqueinstance::qt {
namespace {

// Between looks for a reply; a local server answers well within one.
constexpr auto kReplyPollInterval = std::chrono::microseconds(100);

}  // namespace

void* PollXcbReply(xcb_connection_t* connection, unsigned int sequence, XcbDeadline deadline) noexcept {
  xcb_flush(connection);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // The look comes before the deadline check, so even an expired deadline gets one; after an X
    // error reply stays null.
    if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(connection) || std::chrono::steady_clock::now() >= deadline) {
      xcb_discard_reply(connection, sequence);
      return nullptr;
    }
    std::this_thread::sleep_for(kReplyPollInterval);
  }
}

}  // namespace uniqueinstance::qt
