// Round trips on Qt's own xcb connection that never wait long. Qt's reader
// thread takes in whatever the server sends, so a reply is looked for until
// a deadline rather than waited for; a server that does not answer in time
// costs the caller that much and no more.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace uniqueinstance::qt {

using XcbDeadline = std::chrono::steady_clock::time_point;

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class Reply>
using XcbReply = std::unique_ptr<Reply, XcbFree>;

// The reply to request sequence; nothing for an error, a broken connection
// or when deadline passes first (a late reply is then dropped).
void* PollXcbReply(xcb_connection_t* connection, unsigned int sequence, XcbDeadline deadline) noexcept;

template <class Reply, class Cookie>
XcbReply<Reply> AwaitXcbReply(xcb_connection_t* connection, Cookie cookie, XcbDeadline deadline) noexcept {
  return XcbReply<Reply>(static_cast<Reply*>(PollXcbReply(connection, cookie.sequence, deadline)));
}

}  // namespace uniqueinstance::qt
