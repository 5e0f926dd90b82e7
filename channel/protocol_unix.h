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
// Asking before taking. A client that says so in the first frame of its
// connection (kAskFirstMessage, no data) learns whether the server took its
// message: such a server answers that frame at once with kWillAskByte, and,
// when it comes to each message of the connection, sends kMayTakeByte and
// takes the message (runs the handler) only once the client has answered
// with a kGoMessage frame (no data). While a message waits for its go,
// nothing else may come on its connection (the server drops one that sends
// anything else). A client sends the go only within its time; having sent
// it, it knows its message taken, and one that gave up before closes its
// connection, so the server drops the message unheard. A server that,
// having asked, will not take the message after all (it stops, or the go
// does not come within kStallLimit) says so with kWithdrawnByte before it
// closes the connection, whether or not the go came: a client that said go
// and hears kWithdrawnByte knows its message not taken. A connection that
// closes after the go without an answer means the server ended (it may
// have been handling the message). A server of an older version hands the
// ask frame to its handler, which drops it, and answers kAckByte: the
// client then cannot tell when its message was taken.
//
// The ask frame (only as a connection's first frame) and the go (only
// while a message waits for it) never reach a handler; every other frame,
// of any type, is a message. A client sends its first message right behind
// the ask frame, without waiting for the answer. A client that does not
// ask (one that waits however long it takes) still sends the ask frame when
// its first message would look like one.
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
// the message's) raises the reply-lost error: the message was handled.
//
// Limits. Message data and replies are at most kMaxMessageSize bytes
// (messagesize.h): a client refuses a larger message before it sends a byte
// of it, and the server drops a connection whose frame announces more,
// reading nothing of it. A transfer in progress, in either direction, is given up
// only when it moves no byte for kStallLimit: a large message or reply
// takes the time it needs, a peer that stops reading or sending does not
// hold anything for longer. The server writes answers without blocking,
// from its loop, so one slow reader holds up no other connection.
//
// Who closes. A client closes when it disconnects, or when its bounded wait
// runs out; it then reports that the server does not respond (nothing was
// taken) or that it took the message and did not answer in time (after
// kGoMessage, or after a message to an older server, which may have taken
// it). A connection closed before the client's message was taken (the
// server stopped with the message still queued, or with the connection
// still in its listener's backlog) means the message was not handled: the
// send raises EIPCServerGone, and a starting instance holds the election
// again; closed after kGoMessage, the server ended before it answered. The
// server drops a connection that moves no byte of its next message, or of
// the go it was asked for, within kStallLimit (from being accepted, from
// the last acknowledgement or from the last byte that came; while its
// message waits for or is in the handler, the connection is not idle).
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
#include <limits>
#include <optional>
#include <string>

namespace channel {

// Wire format.
inline constexpr std::size_t kTypeSize = sizeof(std::int32_t);
inline constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
inline constexpr std::size_t kHeaderSize = kTypeSize + kLengthSize;
inline constexpr unsigned char kAckByte = 0x06;
inline constexpr unsigned char kReplyByte = 0x07;
// Asking before taking: the client's ask frame and go (by their types), and
// the server's bytes.
inline constexpr std::int32_t kAskFirstMessage = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kGoMessage = kAskFirstMessage + 1;
inline constexpr unsigned char kWillAskByte = 0x16;
inline constexpr unsigned char kMayTakeByte = 0x05;
inline constexpr unsigned char kWithdrawnByte = 0x15;
// How long a transfer in progress may move no byte, and a connection wait
// for the next message, before it is given up.
inline constexpr std::chrono::seconds kStallLimit{10};

using Clock = std::chrono::steady_clock;  // the one of runtime::LoopTimer

enum class Transfer { Done, PeerGone, TimedOut };

// Waits until fd is ready for events; false when the deadline passed first.
bool WaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline);

// Writes all of the buffers, by the deadline when there is one (fd may be
// blocking only without one).
Transfer SendAll(int fd, iovec* parts, int count, const std::optional<Clock::time_point>& deadline);

// What answers a handled message of type msgType: kAckByte alone, or
// kReplyByte and the reply's frame (its head here, the reply's bytes
// after it).
std::string AnswerHead(std::int32_t msgType, const std::optional<std::string>& reply);

// Writes what it can of the buffers to the non-blocking fd now, skipping
// what an earlier call wrote (*written bytes in all, which it advances).
// Done when all of it has gone out, TimedOut when the socket takes no more
// now, PeerGone when the connection failed.
Transfer WriteSome(int fd, const std::string& head, const std::string& body, std::size_t* written);

// Whether the peer of the connected socket fd runs as this process's user
// (SO_PEERCRED).
bool SameUser(int fd);

// Makes address the Unix socket address of path; false when path does not
// fit sun_path.
bool FillAddress(const std::string& path, sockaddr_un& address);

}  // namespace channel
