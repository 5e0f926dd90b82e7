// The Unix transport of the local message channel: a Unix-domain stream
// socket per server, in a directory only the user can enter
// (ipcpath_unix.h). This header holds what both ends share: the wire
// format, the peer check and the socket address. The full account of the
// wire, what each close means and the test vectors is docs/protocol.md
// ("The Unix transport"); in short:
//
// A connection. Both ends check with SO_PEERCRED that the other runs as
// this user; the server drops a stranger unheard. A connection carries any
// number of messages, one at a time. ServerRunning is a connect, closed at
// once.
//
// The frame. The type (signed 32-bit) and the data length (unsigned
// 32-bit), both in host byte order as both ends are on one machine, then
// the data: at most kMaxMessageSize bytes (messagesize.h). A client refuses
// a larger message before it sends a byte of it; the server drops a
// connection whose header announces more, reading nothing of it.
//
// The acknowledgement. The server answers each message with kAckByte once
// the handler has run.
//
// The reply. A handler that set reply bytes (SetReplyData) has its message
// answered with kReplyByte in place of kAckByte, then one frame: the
// message's type, the reply's length, the bytes. A reader's buffer grows
// with what arrives, never with what a length announces.
//
// Asking before taking. A client that sends kAskFirstMessage (no data) as
// its connection's first frame, its first message right behind it, is
// answered kWillAskByte at once; the server then sends kMayTakeByte when
// it comes to each message of the connection and takes the message only on
// the client's kGoMessage frame (no data), within the client's time.
// Nothing else may come while a message waits for its go. A server that
// asked and will not take the message (it stops, or the go does not come
// within kStallLimit) sends kWithdrawnByte and closes. A server of an older
// version hands the ask frame to its handler and answers kAckByte. A client
// without a deadline does not ask, but puts an ask frame before a first
// message that would look like one.
//
// Late answers. A client that asks first may send kTakesLaterMessage (no
// data) as its second frame, right behind the ask frame: it takes late
// answers. It then sends its first message only once the server answered:
// a server that knows late answers with kKnowsLaterByte at once (after
// kWillAskByte); an older one asks about the frame as about a message
// (kMayTakeByte), and the client says go and reads its kAckByte (one that
// does not ask answers both frames kAckByte). When the
// handler holds a message of such a client for a later answer, the server
// answers kLaterByte when it takes it; the answer (kAckByte, or kReplyByte
// and the frame) follows whenever the handler gives it, and the connection
// is neither read nor timed meanwhile. A client without the frame is not
// told: its message is answered late, if it still waits. A connection
// closed after kLaterByte is a server that ended before it answered.
//
// Who closes. A client, when it is done or its time runs out (closing
// withdraws a message not yet taken). The server, when a connection moves
// no byte for kStallLimit, and for a stranger, a header over the limit,
// anything but the go while it waits for one, a reply over the limit
// (after kReplyByte alone) and its stop (the message being handled is
// still answered).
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
// Late answers: the client's takes-later frame (by its type), the server's
// answer to it, and its answer to a message held for a later answer.
inline constexpr std::int32_t kTakesLaterMessage = kAskFirstMessage + 2;
inline constexpr unsigned char kKnowsLaterByte = 0x0E;
inline constexpr unsigned char kLaterByte = 0x0F;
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
