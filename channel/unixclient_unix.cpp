// The client end of the Unix transport: connects to the server of a name,
// sends a message and waits for its acknowledgement and the reply that may
// come with it, within the sender's time when it has one (the account of
// the protocol, "Conversation" and "The reply", is in protocol_unix.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "channel/election_unix.h"
#include "channel/ipcpath_unix.h"
#include "channel/protocol_unix.h"
#include "channel/simpleipc.h"
#include "rtl/eintr_unix.h"
#include "rtl/format.h"
#include "rtl/looptimer_unix.h"
#include "rtl/unique_fd_unix.h"

namespace channel {
namespace {

// How often a bounded client tries again to connect to a server whose queue
// of pending connections is full.
constexpr std::chrono::milliseconds kBusyRetry{10};

// What a connection attempt found: a connection (fd valid), a live server
// whose queue of pending connections is full (busy: it takes none, being
// stopped or hung), or no live server of this user.
struct Reached {
  rtl::UniqueFd fd;
  bool busy = false;
};

// Connects to the server of transportName. Without waitWhenBusy, a full
// queue is reported as busy at once instead of waited out in the kernel,
// and the connection comes back non-blocking. directoryError, when given,
// learns why the private directory was not usable, if that was the reason.
Reached ConnectToServer(std::string_view transportName, bool waitWhenBusy, std::string* directoryError = nullptr) {
  std::optional<ServerPaths> paths = PathsFor(transportName, directoryError);
  sockaddr_un address;
  if (!paths || !FillAddress(paths->socket, address)) return {};
  rtl::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitWhenBusy ? 0 : SOCK_NONBLOCK), 0));
  if (!fd) return {};
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EAGAIN) return Reached{{}, true};
    if (errno != EINTR && errno != EINPROGRESS) return {};
    // The connection goes on after an interruption; wait for its outcome.
    pollfd p{fd.Get(), POLLOUT, 0};
    const int n = rtl::RetryOnEintr([&] { return ::poll(&p, 1, -1); });
    int error = 0;
    socklen_t length = sizeof error;
    if (n != 1 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  if (!SameUser(fd.Get())) return {};
  return Reached{std::move(fd), false};
}

bool MakeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Reads what fd has, up to size bytes, once there is something, by the
// deadline when there is one: the count read, 0 when the peer closed (or
// the socket failed), -1 when the time ran out.
ssize_t ReadSome(int fd, void* buffer, std::size_t size, const std::optional<Clock::time_point>& deadline) {
  if (deadline && !WaitReady(fd, POLLIN, deadline)) return -1;
  const ssize_t n = rtl::RetryOnEintr([&] { return ::recv(fd, buffer, size, 0); });
  return n < 0 ? 0 : n;
}

// Bytes of a reply taken with the answer's first read, so that a short
// reply costs no read of its own.
constexpr std::size_t kFirstRead = 1024;
// The least a reply's buffer grows by while its bytes come in.
constexpr std::size_t kReplyGrowth = 64 * 1024;

// What came back for a message: its acknowledgement, alone or with a reply.
struct Answer {
  enum Kind { Handled, PeerGone, TimedOut, ReplyLost } kind = Handled;
  std::optional<std::string> reply;
  std::string fault;  // for ReplyLost: what went wrong
};

// Waits for the answer to a message of type msgType, by the deadline when
// there is one. A server that closes the connection before its first byte
// (it stopped with the message still queued, or the connection still in its
// listener's backlog) has not handled the message. After kReplyByte the
// message was handled: a frame that does not come whole is a lost reply.
Answer AwaitAnswer(int fd, std::int32_t msgType, const std::optional<Clock::time_point>& deadline) {
  char first[1 + kHeaderSize + kFirstRead];
  ssize_t n = ReadSome(fd, first, sizeof first, deadline);
  if (n < 0) return {Answer::TimedOut, std::nullopt, {}};
  if (n == 0) return {Answer::PeerGone, std::nullopt, {}};
  if (static_cast<unsigned char>(first[0]) != kReplyByte) return {};
  auto got = static_cast<std::size_t>(n);
  auto lost = [&](const std::string& fault) { return Answer{Answer::ReplyLost, std::nullopt, fault}; };
  while (got < 1 + kHeaderSize) {
    n = ReadSome(fd, first + got, 1 + kHeaderSize - got, deadline);
    if (n <= 0)
      return lost(rtl::Format("%s after %u of %u header bytes", n < 0 ? "time ran out" : "connection closed",
                              static_cast<unsigned>(got - 1), static_cast<unsigned>(kHeaderSize)));
    got += static_cast<std::size_t>(n);
  }
  std::int32_t type;
  std::uint32_t length;
  std::memcpy(&type, first + 1, kTypeSize);
  std::memcpy(&length, first + 1 + kTypeSize, kLengthSize);
  if (type != msgType) return lost(rtl::Format("a reply of type %d to a message of type %d", type, msgType));
  const std::size_t early = got - 1 - kHeaderSize;
  if (early > length) return lost(rtl::Format("%u bytes more than the reply's %u", early - length, length));
  // The buffer follows what has arrived, never what the length announces.
  std::string bytes(first + 1 + kHeaderSize, early);
  std::size_t filled = early;
  while (filled < length) {
    if (filled == bytes.size()) bytes.resize(std::min<std::size_t>(length, filled + std::max(filled, kReplyGrowth)));
    n = ReadSome(fd, bytes.data() + filled, bytes.size() - filled, deadline);
    if (n <= 0)
      return lost(rtl::Format("%s after %u of %u bytes", n < 0 ? "time ran out" : "connection closed",
                              static_cast<unsigned>(filled), length));
    filled += static_cast<std::size_t>(n);
  }
  return {Answer::Handled, std::move(bytes), {}};
}

}  // namespace

class TUnixClientComm final : public TIPCClientComm {
 public:
  explicit TUnixClientComm(TSimpleIPCClient* owner) : TIPCClientComm(owner) {
    FTransportName = owner->ServerID();
    if (!owner->ServerInstance().empty()) FTransportName += "_" + owner->ServerInstance();
  }

  // A bounded client (SendTimeout set) waits for a busy server only until
  // its time is up; an unbounded one waits in the kernel as long as it
  // takes.
  void Connect() override {
    std::string directoryError;
    if (Reach(&directoryError)) return;
    if (directoryError.empty()) DoServerGoneError(LoadResString(SErrServerNotActive), Owner()->ServerID());
    DoError("%s (%s)", rtl::Format(LoadResString(SErrServerNotActive), Owner()->ServerID()), directoryError);
  }

  // The connection is the look: a socket that refuses, or no socket, is no
  // server, as for ServerRunning.
  bool ConnectIfRunning() override { return Reach(nullptr); }

  void Disconnect() override { FConnection.Reset(); }

  // A busy server is a live one: a dead server's socket refuses at once.
  bool ServerRunning() override {
    Reached reached = ConnectToServer(FTransportName, false);
    return reached.fd.Valid() || reached.busy;
  }

  // A server holds its lock from before it listens until it has stopped.
  bool ServerClaimed() override {
    std::optional<ServerPaths> paths = PathsFor(FTransportName);
    return paths && LockHeld(paths->lock);
  }

  void SendMessage(std::int32_t msgType, rtl::TStream& stream) override {
    const std::int64_t size = stream.Size();
    if (size > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      DoError(LoadResString(SErrMessageTooLarge), static_cast<std::uint64_t>(size));
    std::optional<Clock::time_point> deadline;
    if (Owner()->SendTimeout() != 0) deadline = Clock::now() + std::chrono::milliseconds(Owner()->SendTimeout());
    // Memory- and string-backed streams are sent from their own buffer, all
    // of it whatever the position; any other stream is copied first.
    rtl::TMemoryStream copy;
    const void* data;
    if (auto* memory = dynamic_cast<rtl::TMemoryStream*>(&stream)) {
      data = memory->Memory();
    } else if (auto* text = dynamic_cast<rtl::TStringStream*>(&stream)) {
      data = text->DataString().data();
    } else {
      copy.CopyFrom(stream);
      data = copy.Memory();
    }
    const auto length = static_cast<std::uint32_t>(size);
    unsigned char header[kHeaderSize];
    std::memcpy(header, &msgType, kTypeSize);
    std::memcpy(header + kTypeSize, &length, kLengthSize);
    iovec parts[2] = {{header, kHeaderSize}, {const_cast<void*>(data), length}};
    // A connection given up on earlier (below) carries nothing more.
    if (!FConnection) DoServerGoneError(LoadResString(SErrServerGone), Owner()->ServerID());
    Answer answer;
    switch (SendAll(FConnection.Get(), parts, length ? 2 : 1, deadline)) {
      case Transfer::Done:
        answer = AwaitAnswer(FConnection.Get(), msgType, deadline);
        break;
      case Transfer::PeerGone:
        answer.kind = Answer::PeerGone;
        break;
      case Transfer::TimedOut:
        answer.kind = Answer::TimedOut;
        break;
    }
    if (answer.kind == Answer::Handled) {
      SetOwnerReply(std::move(answer.reply));
      return;
    }
    // Closing tells the server that nobody waits for this message any more:
    // it drops the message instead of handling it late. After a lost reply
    // the connection is somewhere inside a frame and carries nothing more.
    FConnection.Reset();
    if (answer.kind == Answer::ReplyLost)
      DoError("%s (%s)", rtl::Format(LoadResString(SErrReplyLost), Owner()->ServerID()), answer.fault);
    if (answer.kind == Answer::TimedOut) DoError(LoadResString(SErrServerNotResponding), Owner()->ServerID());
    DoServerGoneError(LoadResString(SErrServerGone), Owner()->ServerID());
  }

 private:
  std::string FTransportName;
  rtl::UniqueFd FConnection;

  // Connects as Connect does: true with the connection made, false when no
  // server is there (*directoryError, when given, then says whether the
  // private directory was the reason).
  bool Reach(std::string* directoryError) {
    const std::uint32_t timeout = Owner()->SendTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
      Reached reached = ConnectToServer(FTransportName, timeout == 0, directoryError);
      // Sends wait in the socket unless they have a deadline of their own.
      if (reached.fd && (timeout == 0 || MakeBlocking(reached.fd.Get()))) {
        FConnection = std::move(reached.fd);
        return true;
      }
      if (!reached.busy) return false;
      if (Clock::now() >= deadline) DoError(LoadResString(SErrServerNotResponding), Owner()->ServerID());
      std::this_thread::sleep_for(kBusyRetry);
    }
  }
};

}  // namespace channel

TIPCClientCommClass PlatformIPCClientClass() { return SimpleIPCClassOf<channel::TUnixClientComm>(); }
