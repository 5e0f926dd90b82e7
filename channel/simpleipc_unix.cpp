// The Unix transport of the local message channel: a Unix-domain stream
// socket per server, in a directory only the user can enter.
//
// Files. A server of transport name N on desktop D owns two files in the
// user's private directory (ipcpath_unix.h): N's lock file and N's socket,
// both named from a hash of D and N, so any name stays inside the directory.
// The directory is one no other user can create or enter first, checked
// before every use; D is the Wayland display, else the X display without
// its screen number and local host part (":0.0" and "unix:0" are ":0"), so
// every spelling of one desktop finds the same server.
//
// Failures. A start that cannot have its directory, lock file, socket or
// listener fails with the channel's keyed text, the name and then the cause
// (the path and the system's reason), at once. Only a lock held by a live
// server fails with the keyed text alone: that is the election lost, not a
// fault.
//
// Election. A starting server opens (creating if needed) the lock file and
// takes an exclusive flock on it without waiting. Failing that, a live server
// holds the name and the start fails. The holder checks that the path still
// names the file it locked (a stopping server unlinks it; a lock on an
// unlinked file proves nothing and is retried), removes whatever socket file
// is left (a crashed server's), binds and listens. The lock is held until
// the server stops; stopping removes the socket, then the lock file, then
// releases the lock. A crash releases the lock in the kernel, and the stale
// socket refuses connections, so nothing blocks the next start and nothing
// mistakes a dead server for a live one.
//
// Conversation. A client connects (which also answers ServerRunning, the
// connection then closed at once) and checks with SO_PEERCRED that the
// server runs as the same user; the server checks the client the same way
// on accept and drops a stranger. Each message is a header, the type
// (signed 32-bit) and the data length (unsigned 32-bit), both in host byte
// order as both ends are on one machine, then the data bytes. The server
// answers each message with one acknowledgement byte once the handler has
// run; the client's send returns on that byte, or when the server closes the
// connection (a server that went away loses the message without notice). A
// connection may carry any number of messages, one at a time. A client may
// bound its wait: when the time runs out before the byte, it closes the
// connection and reports that the server does not respond; a server that
// reads the message later finds its sender gone and drops it.
//
// Starting. Between taking the lock and listening a server is claimed but
// not yet reachable; a client tells that state by trying a shared lock on
// the lock file, which fails while the server holds its exclusive one.
//
// Serving. Everything on the server side runs on the thread of the
// application's event loop, never blocking: each connection has its own
// buffer that grows only as bytes arrive, and a complete message goes to a
// queue. Messages are delivered from the queue one at a time; one that
// completes while the handler runs (the handler may run a nested loop)
// waits until the handler has returned. While a connection's message waits
// or is being handled, nothing more is read from it.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "channel/ipcpath_unix.h"
#include "channel/simpleipc.h"
#include "channel/unique_fd_unix.h"
#include "rtl/eventloop_unix.h"

namespace simpleipc_unix {
namespace {

// Wire format.
constexpr std::size_t kTypeSize = sizeof(std::int32_t);
constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
constexpr std::size_t kHeaderSize = kTypeSize + kLengthSize;
constexpr unsigned char kAckByte = 0x06;

// Serving limits.
constexpr std::size_t kFirstBodyAllocation = 64 * 1024;  // before more bytes prove the sender means it
constexpr std::size_t kReadBudget = 4 * 1024 * 1024;     // per connection and loop turn
constexpr int kAcceptBudget = 64;                        // connections taken per loop turn
constexpr int kLockAttempts = 16;

bool SameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// "<path>: <reason>" for the error in errno.
std::string SystemCause(const std::string& path) { return path + ": " + std::strerror(errno); }

// Connects to the server of transportName; an invalid descriptor when no
// live server of this user is there. directoryError, when given, learns why
// the private directory was not usable, if that was the reason.
UniqueFd ConnectToServer(std::string_view transportName, std::string* directoryError = nullptr) {
  std::optional<ServerPaths> paths = PathsFor(transportName, directoryError);
  sockaddr_un address;
  if (!paths || !FillAddress(paths->socket, address)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return {};
    // The connection goes on after an interruption; wait for its outcome.
    pollfd p{fd.Get(), POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, -1);
    while (n < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (n != 1 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  if (!SameUser(fd.Get())) return {};
  return fd;
}

using Clock = std::chrono::steady_clock;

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
    int timeout = PollTimeout(deadline);
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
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
  while (message.msg_iovlen > 0) {
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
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

// Waits for the acknowledgement byte (or the server's close, which ends the
// exchange as well), by the deadline when there is one.
Transfer AwaitAcknowledgement(int fd, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    unsigned char ack;
    ssize_t n = ::recv(fd, &ack, 1, MSG_DONTWAIT);
    if (n >= 0) return Transfer::Done;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::PeerGone;
    if (!WaitReady(fd, POLLIN, deadline)) return Transfer::TimedOut;
  }
}

// Takes the exclusive lock of a server name. Invalid when a live server has
// it (or the file cannot be had).
UniqueFd TakeServerLock(const std::string& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {};
    int rc;
    do rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return {};  // errno tells a held lock (EWOULDBLOCK) from a fault
    struct stat held {}, named {};
    if (::fstat(fd.Get(), &held) != 0) return {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return fd;
    // A stopping server unlinked the file after this open: lock the new one.
  }
  errno = EWOULDBLOCK;  // contended throughout: as good as held
  return {};
}

// Whether a live server holds the lock of a server name: its lock file is
// there and exclusively locked. A shared lock tried for a moment tells; a
// contender that meets it just tries again.
bool LockHeld(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;
  int rc;
  do rc = ::flock(fd.Get(), LOCK_SH | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc != 0 && errno == EWOULDBLOCK;
}

}  // namespace

// ---- server ----

class TUnixServerComm final : public TIPCServerComm {
 public:
  explicit TUnixServerComm(TSimpleIPCServer* owner) : TIPCServerComm(owner) {
    FTransportName = owner->ServerID();
    if (!owner->Global()) FTransportName += "_" + GetInstanceID();
  }

  ~TUnixServerComm() override {
    *FAlive = false;
    Shutdown();
  }

  std::string GetInstanceID() const override { return std::to_string(::getpid()); }

  void StartServer() override {
    if (FListen) return;
    FLoop = rtl::CurrentEventLoop();
    if (!FLoop) FailToStart("no event loop to serve from");
    std::string cause;
    std::optional<ServerPaths> paths = PathsFor(FTransportName, &cause);
    if (!paths) FailToStart(cause);
    sockaddr_un address;
    if (!FillAddress(paths->socket, address)) FailToStart(paths->socket + ": too long for a socket address");

    UniqueFd lock = TakeServerLock(paths->lock);
    if (!lock) {
      if (errno == EWOULDBLOCK) FailToStart();
      FailToStart(SystemCause(paths->lock));
    }
    // Only the lock holder gets here: what socket file there is, is stale.
    if (::unlink(paths->socket.c_str()) != 0 && errno != ENOENT) FailToStart(*paths, lock, SystemCause(paths->socket));
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener) FailToStart(*paths, lock, SystemCause(paths->socket));
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) FailToStart(*paths, lock, std::string("eventfd: ") + std::strerror(errno));
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      FailToStart(*paths, lock, SystemCause(paths->socket));
    if (::listen(listener.Get(), SOMAXCONN) != 0) {
      std::string failure = SystemCause(paths->socket);
      ::unlink(paths->socket.c_str());
      FailToStart(*paths, lock, failure);
    }

    FPaths = std::move(*paths);
    FLock = std::move(lock);
    FListen = std::move(listener);
    FWake = std::move(wake);
    FListenWatch = FLoop->WatchReadable(FListen.Get(), [this] { AcceptConnections(); });
  }

  void StopServer() override { Shutdown(); }

  bool PeekMessage(std::uint32_t timeoutMs) override {
    if (FMsgPending) return true;
    if (!FWaiting.empty()) {
      Deliver();
      return FMsgPending || !FWaiting.empty();
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FListen && FWaiting.empty()) {
      int wait = -1;
      if (timeoutMs != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        wait = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
      }
      WaitAndReceive(wait);
    }
    if (!FWaiting.empty()) Deliver();
    return FMsgPending || !FWaiting.empty();
  }

  void ReadMessage() override {
    if (FMsgPending) {
      FMsgPending = false;
      return;
    }
    if (FWaiting.empty()) return;
    Received message = std::move(FWaiting.front());
    FWaiting.pop_front();
    Store(std::move(message));
    FMsgPending = false;
    // Outside a delivery nobody acknowledges after the handler that is
    // about to run: the next loop turn does.
    if (!FDelivering) ScheduleWake();
  }

 private:
  struct Connection {
    UniqueFd fd;
    rtl::EventLoop::WatchId watch = 0;
    unsigned char header[kHeaderSize];
    std::size_t headerFilled = 0;
    std::int32_t type = 0;
    std::uint32_t length = 0;
    std::string body;  // grows with what arrives; bytes past bodyFilled are not yet the message's
    std::size_t bodyFilled = 0;
  };
  struct Received {
    int connection;
    std::int32_t type;
    std::string bytes;
  };
  enum class ReadResult { Partial, Complete, Closed };

  // The name is held by a live server.
  [[noreturn]] void FailToStart() { DoError(LoadResString(SErrFailedToCreateWindow), FTransportName); }
  // Anything else: the keyed text, then what went wrong where.
  [[noreturn]] void FailToStart(const std::string& cause) {
    DoError("%s: %s", rtl::Format(LoadResString(SErrFailedToCreateWindow), FTransportName), cause);
  }
  // After the lock was taken: the lock file goes with it.
  [[noreturn]] void FailToStart(const ServerPaths& paths, UniqueFd& lock, const std::string& cause) {
    ::unlink(paths.lock.c_str());
    lock.Reset();
    FailToStart(cause);
  }

  void Shutdown() {
    if (!FListen) return;
    // A server that outlives the application's loop has nothing to unwatch.
    if (FLoop && rtl::CurrentEventLoop() == FLoop) {
      FLoop->Unwatch(FListenWatch);
      if (FWakeWatch) FLoop->Unwatch(FWakeWatch);
      for (auto& [id, connection] : FConnections)
        if (connection->watch) FLoop->Unwatch(connection->watch);
    }
    FWakeWatch = 0;
    FConnections.clear();  // clients waiting for an acknowledgement see the close
    FWaiting.clear();
    FUnacknowledged = 0;
    ::unlink(FPaths.socket.c_str());
    FListen.Reset();
    // Unlinked while still locked: a contender that opened the old file
    // sees that it no longer has the name and tries again.
    ::unlink(FPaths.lock.c_str());
    FLock.Reset();
    FWake.Reset();
  }

  void AcceptConnections() {
    for (int i = 0; i < kAcceptBudget && FListen; ++i) {
      int fd = ::accept4(FListen.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      UniqueFd peer(fd);
      if (!SameUser(peer.Get())) continue;  // dropped unheard
      int id = ++FLastConnection;
      auto connection = std::make_unique<Connection>();
      connection->fd = std::move(peer);
      FConnections[id] = std::move(connection);
      Watch(id);
    }
  }

  void Watch(int id) {
    Connection& connection = *FConnections.at(id);
    connection.watch = FLoop->WatchReadable(connection.fd.Get(), [this, id] { OnReadable(id); });
  }

  void Unwatch(Connection& connection) {
    if (connection.watch) FLoop->Unwatch(connection.watch);
    connection.watch = 0;
  }

  void Drop(int id) {
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    Unwatch(*it->second);
    FConnections.erase(it);
    if (FUnacknowledged == id) FUnacknowledged = 0;
  }

  void OnReadable(int id) {
    if (!Receive(id)) return;
    Deliver();
  }

  // Reads what connection id has; true when that completed a message,
  // which is then queued.
  bool Receive(int id) {
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return false;
    Connection& connection = *it->second;
    switch (ReadAvailable(connection)) {
      case ReadResult::Partial:
        return false;
      case ReadResult::Closed:
        Drop(id);
        return false;
      case ReadResult::Complete:
        break;
    }
    Unwatch(connection);  // one message at a time per connection
    connection.body.resize(connection.bodyFilled);
    FWaiting.push_back(Received{id, connection.type, std::move(connection.body)});
    connection.body = std::string();
    connection.headerFilled = 0;
    connection.bodyFilled = 0;
    return true;
  }

  ReadResult ReadAvailable(Connection& connection) {
    std::size_t budget = kReadBudget;
    for (;;) {
      char* target;
      std::size_t want;
      if (connection.headerFilled < kHeaderSize) {
        target = reinterpret_cast<char*>(connection.header) + connection.headerFilled;
        want = kHeaderSize - connection.headerFilled;
      } else {
        const std::size_t limit = std::min<std::size_t>(connection.body.size(), connection.length);
        if (connection.bodyFilled == limit) {
          // Grow with what has arrived, never straight to the announced
          // length: a peer may announce 4 GiB and send nothing.
          std::size_t grown = std::max(kFirstBodyAllocation, connection.bodyFilled * 2);
          connection.body.resize(std::min<std::size_t>(grown, connection.length));
        }
        target = connection.body.data() + connection.bodyFilled;
        want = std::min(std::min<std::size_t>(connection.body.size(), connection.length) - connection.bodyFilled,
                        budget);
      }
      if (want == 0) return ReadResult::Partial;  // budget spent; the loop calls again
      ssize_t n = ::recv(connection.fd.Get(), target, want, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Partial;
        return ReadResult::Closed;
      }
      if (n == 0) return ReadResult::Closed;  // also mid-message: the sender is gone
      auto got = static_cast<std::size_t>(n);
      if (connection.headerFilled < kHeaderSize) {
        connection.headerFilled += got;
        if (connection.headerFilled < kHeaderSize) continue;
        std::memcpy(&connection.type, connection.header, kTypeSize);
        std::memcpy(&connection.length, connection.header + kTypeSize, kLengthSize);
        if (connection.length == 0) return ReadResult::Complete;
        TakeSpareBuffer(connection);
      } else {
        connection.bodyFilled += got;
        budget -= got;
        if (connection.bodyFilled == connection.length) return ReadResult::Complete;
      }
    }
  }

  // Delivers the queued messages in order, each handled before the next.
  // Called again while a handler runs (from a nested loop), it leaves the
  // queue to the delivery further up the stack.
  void Deliver() {
    if (FDelivering) return;
    std::shared_ptr<bool> alive = FAlive;
    FDelivering = true;
    try {
      while (!FWaiting.empty()) {
        Received message = std::move(FWaiting.front());
        FWaiting.pop_front();
        Store(std::move(message));
        if (Owner()->OnMessage()) {
          Owner()->ReadMessage();
          if (!*alive) return;  // the handler stopped or destroyed the server
        }
        Acknowledge();
      }
    } catch (...) {
      if (*alive) {
        Acknowledge();
        FDelivering = false;
        if (!FWaiting.empty()) ScheduleWake();
      }
      throw;
    }
    FDelivering = false;
  }

  // Makes message the owner's last message, pending until read. A message
  // it replaces counts as handled; its buffer is kept for the next one.
  void Store(Received message) {
    Acknowledge();
    OwnerMsgType() = message.type;
    OwnerMsgData().Swap(message.bytes);
    FSpare = std::move(message.bytes);
    FMsgPending = true;
    FUnacknowledged = message.connection;
  }

  // A message body goes into the buffer of the message before the last when
  // that is not far larger than announced: its pages are in memory already,
  // and written over where they are, with no clearing. A far larger one is
  // let go, so a big message holds memory only until smaller ones follow.
  void TakeSpareBuffer(Connection& connection) {
    std::string spare = std::move(FSpare);
    FSpare = std::string();
    if (spare.capacity() <= std::max<std::size_t>(kFirstBodyAllocation, 2 * std::size_t{connection.length}))
      connection.body = std::move(spare);
  }

  // Tells the sender of the stored message that it has been handled and
  // reads on from its connection.
  void Acknowledge() {
    int id = std::exchange(FUnacknowledged, 0);
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    const unsigned char ack = kAckByte;
    ssize_t n;
    do n = ::send(it->second->fd.Get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n != 1) {
      Drop(id);
      return;
    }
    Watch(id);
  }

  // Has the loop call back once, soon, to acknowledge and deliver what is
  // left over.
  void ScheduleWake() {
    if (FWakeWatch || !FWake) return;
    std::uint64_t one = 1;
    ssize_t n;
    do n = ::write(FWake.Get(), &one, sizeof one);
    while (n < 0 && errno == EINTR);
    FWakeWatch = FLoop->WatchReadable(FWake.Get(), [this] { OnWake(); });
  }

  void OnWake() {
    std::uint64_t count;
    ssize_t n;
    do n = ::read(FWake.Get(), &count, sizeof count);
    while (n < 0 && errno == EINTR);
    FLoop->Unwatch(FWakeWatch);
    FWakeWatch = 0;
    if (!FDelivering) Acknowledge();
    Deliver();
  }

  // For PeekMessage: waits up to timeoutMs (-1: no limit) for the server's
  // own descriptors and takes in what arrives, without running the loop.
  void WaitAndReceive(int timeoutMs) {
    std::vector<pollfd> fds{{FListen.Get(), POLLIN, 0}};
    std::vector<int> ids{0};
    for (auto& [id, connection] : FConnections)
      if (connection->watch) {
        fds.push_back({connection->fd.Get(), POLLIN, 0});
        ids.push_back(id);
      }
    int n;
    do n = ::poll(fds.data(), fds.size(), timeoutMs);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) Receive(ids[i]);
    if (fds[0].revents) AcceptConnections();
  }

  std::string FTransportName;
  ServerPaths FPaths;
  rtl::EventLoop* FLoop = nullptr;
  UniqueFd FLock;
  UniqueFd FListen;
  UniqueFd FWake;
  rtl::EventLoop::WatchId FListenWatch = 0;
  rtl::EventLoop::WatchId FWakeWatch = 0;
  std::map<int, std::unique_ptr<Connection>> FConnections;
  int FLastConnection = 0;
  std::deque<Received> FWaiting;  // complete messages not yet stored
  std::string FSpare;             // the buffer of the message before the last
  int FUnacknowledged = 0;        // connection of the stored message, until acknowledged
  bool FMsgPending = false;
  bool FDelivering = false;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// ---- client ----

class TUnixClientComm final : public TIPCClientComm {
 public:
  explicit TUnixClientComm(TSimpleIPCClient* owner) : TIPCClientComm(owner) {
    FTransportName = owner->ServerID();
    if (!owner->ServerInstance().empty()) FTransportName += "_" + owner->ServerInstance();
  }

  void Connect() override {
    std::string directoryError;
    FConnection = ConnectToServer(FTransportName, &directoryError);
    if (FConnection) return;
    if (directoryError.empty()) DoError(LoadResString(SErrServerNotActive), Owner()->ServerID());
    DoError("%s (%s)", rtl::Format(LoadResString(SErrServerNotActive), Owner()->ServerID()), directoryError);
  }

  void Disconnect() override { FConnection.Reset(); }

  bool ServerRunning() override { return ConnectToServer(FTransportName).Valid(); }

  bool ServerClaimed() override {
    if (ServerRunning()) return true;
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
    if (!FConnection) return;  // the server is gone
    Transfer result = SendAll(FConnection.Get(), parts, length ? 2 : 1, deadline);
    // Whatever comes back (the byte, the close, an error), the exchange is
    // over; only a server that neither answers nor goes away in time is
    // reported.
    if (result == Transfer::Done) result = AwaitAcknowledgement(FConnection.Get(), deadline);
    if (result == Transfer::TimedOut) {
      // Closing tells the server that nobody waits for this message any
      // more: it drops the message instead of handling it late.
      FConnection.Reset();
      DoError(LoadResString(SErrServerNotResponding), Owner()->ServerID());
    }
  }

 private:
  std::string FTransportName;
  UniqueFd FConnection;
};

}  // namespace simpleipc_unix

TIPCServerCommClass PlatformIPCServerClass() { return SimpleIPCClassOf<simpleipc_unix::TUnixServerComm>(); }
TIPCClientCommClass PlatformIPCClientClass() { return SimpleIPCClassOf<simpleipc_unix::TUnixClientComm>(); }
