// The client end of the Unix transport: connects to the server of a name,
// sends a message and waits for its acknowledgement, within the sender's
// time when it has one (the account of the protocol, "Conversation", is in
// protocol_unix.h).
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

using Clock = rtl::LoopTimer::Clock;

// What is left of the time until deadline, as a poll() time-out; -1 (no
// limit) without a deadline.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, std::numeric_limits<int>::max()));
}

// Waits until fd is ready for events; false when the deadline passed first.
bool WaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = rtl::RetryOnEintr([&] { return ::poll(&p, 1, PollTimeout(deadline)); });
    if (n > 0) return true;
    if (n == 0 && deadline && Clock::now() < *deadline) continue;
    return n != 0;
  }
}

enum class Transfer { Done, PeerGone, TimedOut };

// Writes all of the buffers, by the deadline when there is one.
Transfer SendAll(int fd, iovec* parts, int count, const std::optional<Clock::time_point>& deadline) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<std::size_t>(count);
  // Without a deadline the socket's own blocking does the waiting.
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  while (message.msg_iovlen > 0) {
    const ssize_t n = rtl::RetryOnEintr([&] { return ::sendmsg(fd, &message, flags); });
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::PeerGone;
      if (!WaitReady(fd, POLLOUT, deadline)) return Transfer::TimedOut;
      continue;
    }
    auto written = static_cast<std::size_t>(n);
    while (message.msg_iovlen > 0 && written >= message.msg_iov->iov_len) {
      written -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + written;
      message.msg_iov->iov_len -= written;
    }
  }
  return Transfer::Done;
}

// Waits for the acknowledgement byte, by the deadline when there is one. A
// server that closes the connection instead (it stopped with the message
// still queued, or the connection still in its listener's backlog) has not
// handled the message.
Transfer AwaitAcknowledgement(int fd, const std::optional<Clock::time_point>& deadline) {
  if (deadline && !WaitReady(fd, POLLIN, deadline)) return Transfer::TimedOut;
  unsigned char ack;
  return rtl::RetryOnEintr([&] { return ::recv(fd, &ack, 1, 0); }) == 1 ? Transfer::Done : Transfer::PeerGone;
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
    const std::uint32_t timeout = Owner()->SendTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    std::string directoryError;
    for (;;) {
      Reached reached = ConnectToServer(FTransportName, timeout == 0, &directoryError);
      // Sends wait in the socket unless they have a deadline of their own.
      if (reached.fd && (timeout == 0 || MakeBlocking(reached.fd.Get()))) {
        FConnection = std::move(reached.fd);
        return;
      }
      if (!reached.busy) break;
      if (Clock::now() >= deadline) DoError(LoadResString(SErrServerNotResponding), Owner()->ServerID());
      std::this_thread::sleep_for(kBusyRetry);
    }
    if (directoryError.empty()) DoServerGoneError(LoadResString(SErrServerNotActive), Owner()->ServerID());
    DoError("%s (%s)", rtl::Format(LoadResString(SErrServerNotActive), Owner()->ServerID()), directoryError);
  }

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
    Transfer result = SendAll(FConnection.Get(), parts, length ? 2 : 1, deadline);
    if (result == Transfer::Done) result = AwaitAcknowledgement(FConnection.Get(), deadline);
    if (result == Transfer::Done) return;
    // Closing tells the server that nobody waits for this message any more:
    // it drops the message instead of handling it late.
    FConnection.Reset();
    if (result == Transfer::TimedOut) DoError(LoadResString(SErrServerNotResponding), Owner()->ServerID());
    DoServerGoneError(LoadResString(SErrServerGone), Owner()->ServerID());
  }

 private:
  std::string FTransportName;
  rtl::UniqueFd FConnection;
};

}  // namespace channel

TIPCClientCommClass PlatformIPCClientClass() { return SimpleIPCClassOf<channel::TUnixClientComm>(); }
