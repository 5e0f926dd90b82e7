// The Unix transport of the local message channel: a Unix-domain stream
// socket per server, in a directory only the user can enter
// (ipcpath_unix.h). This header holds what both ends share: the wire
// format, the peer check and the socket address.
//
// A connection. A client connects and checks with SO_PEERCRED that the
// server runs as the same user; the server checks the client the same way
// on accept and drops a stranger. ServerRunning is such a connect, the
// connection then closed at once. A connection may carry any number of
// messages, one at a time.
//
// The frame. Each message is a header, the type (signed 32-bit) and the
// data length (unsigned 32-bit), both in host byte order as both ends are
// on one machine, then the data bytes.
//
// The acknowledgement. The server answers each message with one byte,
// kAckByte, once the handler has run; the client's send returns on that
// byte. A server that stops from inside its handler still acknowledges the
// message being handled.
//
// The reply. A handler that set reply bytes (SetReplyData) has its message
// answered with kReplyByte in place of kAckByte, followed by one frame as
// the messages are: the handled message's type, the reply's length, the
// bytes. A message handled without a reply is answered with kAckByte alone,
// so a client that expects nothing back sees no difference. The client
// reads the frame within its send's deadline; the frame's buffer grows with
// what arrives, never with what the length announces. A frame that does not
// come whole (the connection closes, the time runs out, a type that is not
// the message's) raises the reply-lost error, not the server-gone one: the
// message was handled. The server writes a reply that does not fit the
// socket at once within kReplyWriteLimit, and drops a sender that does not
// take it in that time.
//
// Who closes. A client closes when it disconnects, or when its bounded wait
// for the byte runs out; it then reports that the server does not respond.
// A connection closed before the byte (the server stopped with the message
// still queued, or with the connection still in its listener's backlog)
// means the message was not handled: the send raises EIPCServerGone, and a
// starting instance holds the election again. The server drops a
// connection that does not complete a message within the idle limit (from
// being accepted, or from the last acknowledgement; while its message waits
// for or is in the handler, the connection is not idle).
//
// The rest (where the files live, the election, staying reachable, a
// sender that gave up, serving without blocking) and which file holds each
// part: docs/channel.md.
#pragma once

#include <sys/uio.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace channel {

// Wire format.
inline constexpr std::size_t kTypeSize = sizeof(std::int32_t);
inline constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
inline constexpr std::size_t kHeaderSize = kTypeSize + kLengthSize;
inline constexpr unsigned char kAckByte = 0x06;
inline constexpr unsigned char kReplyByte = 0x07;
// How long the server waits for a sender to take in a reply that did not
// fit its socket at once; such a sender reads it as it comes.
inline constexpr std::chrono::seconds kReplyWriteLimit{5};

using Clock = std::chrono::steady_clock;  // the one of rtl::LoopTimer

enum class Transfer { Done, PeerGone, TimedOut };

// Waits until fd is ready for events; false when the deadline passed first.
bool WaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline);

// Writes all of the buffers, by the deadline when there is one (fd may be
// blocking only without one).
Transfer SendAll(int fd, iovec* parts, int count, const std::optional<Clock::time_point>& deadline);

// Answers a handled message of type msgType on the non-blocking fd: kAckByte
// alone, or kReplyByte and the reply's frame. True when all of it went out.
bool SendAnswer(int fd, std::int32_t msgType, const std::optional<std::string>& reply);

// Whether the peer of the connected socket fd runs as this process's user
// (SO_PEERCRED).
bool SameUser(int fd);

// Makes address the Unix socket address of path; false when path does not
// fit sun_path.
bool FillAddress(const std::string& path, sockaddr_un& address);

}  // namespace channel
