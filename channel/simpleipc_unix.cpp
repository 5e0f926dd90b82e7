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
// releases the lock, each file only while its path still names this
// server's own (after a take-over, described below, they are another's). A
// crash releases the lock in the kernel, and the stale socket refuses
// connections, so nothing blocks the next start and nothing mistakes a dead
// server for a live one.
//
// Staying reachable. A running server watches its directory (inotify). When
// its socket or lock file is removed, renamed or replaced, or the directory
// itself goes, it puts back what is missing at the same paths: the
// directory, a new lock file locked before the old lock is let go, a socket
// bound anew (connections still queued at the old one are taken in first).
// If another server has locked the name in the meantime, that one has it:
// the first stops watching and serves only the connections it already has.
// Should the directory rules lead elsewhere for a while (the runtime
// directory no longer private), it stays put and looks again later.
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
// connection may carry any number of messages, one at a time. It must
// complete each within the idle limit (from being accepted, or from the
// last acknowledgement), else the server drops it; while its message waits
// for or is in the handler, the connection is not idle. A client may bound
// its wait: when the time runs out before the byte, it closes the connection
// and reports that the server does not respond. A sender that has closed its
// end before its message reaches the handler has given up (and told its
// user so): the message is dropped, however long it waited. (Looking costs
// a system call, so a message that completes in a steady exchange, the
// server running all along, is not looked at; one that waited in the queue,
// or came in after the server was away, is.)
//
// Starting. Between taking the lock and listening a server is claimed but
// not yet reachable; a client tells that state by trying a shared lock on
// the lock file, which fails while the server holds its exclusive one.
//
// Serving. Everything on the server side runs on the thread of the
// application's event loop, never blocking: each connection has its own
// buffer that grows only as bytes arrive (to what the socket holds, at most
// about twice what came before), and a complete message goes to a queue.
// Messages are delivered from the queue one at a time; one that completes
// while the handler runs (the handler may run a nested loop) waits until
// the handler has returned. While a connection's message waits or is being
// handled, nothing more is read from it. Connections leave a few
// descriptors free for the rest of the program. When they run short (or
// accepting fails for want of them), the connection that has waited
// longest for its next message, if that is over a second, makes room;
// failing that, or for want of memory, the listener rests (new connections
// wait in the kernel's backlog) until a connection goes or a short rest is
// over. Freed buffers go back to the system as connections leave. One
// timer serves the idle limit, the listener's rest and retries; it is armed
// only while one of them is due, so an idle server is never woken.
#include <fcntl.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <set>
#include <thread>
#include <vector>

#include "channel/dirwatch_unix.h"
#include "channel/ipcpath_unix.h"
#include "channel/looptimer_unix.h"
#include "channel/simpleipc.h"
#include "channel/unique_fd_unix.h"
#include "rtl/eintr_unix.h"
#include "rtl/eventloop_unix.h"

namespace simpleipc_unix {
namespace {

// Wire format.
constexpr std::size_t kTypeSize = sizeof(std::int32_t);
constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
constexpr std::size_t kHeaderSize = kTypeSize + kLengthSize;
constexpr unsigned char kAckByte = 0x06;

// Serving limits.
constexpr std::size_t kReadBudget = 4 * 1024 * 1024;  // per connection and loop turn
constexpr int kAcceptBudget = 64;                     // connections taken per loop turn
constexpr int kLockAttempts = 16;
// How often a bounded client tries again to connect to a server whose queue
// of pending connections is full.
constexpr std::chrono::milliseconds kBusyRetry{10};
// A connection that completes no message within this time of being
// accepted, or of its last acknowledgement, is dropped: idle peers cannot
// hold descriptors for ever.
constexpr std::chrono::seconds kIdleLimit{10};
// Descriptors connections leave free for the rest of the program (a handler
// that opens a file, a toolkit that loads a module).
constexpr int kReservedDescriptors = 16;
// When descriptors run short, a connection that has been waiting this long
// for its next message makes room for a new one.
constexpr std::chrono::seconds kIdleLimitWhenFull{1};
// How long the listener rests after accepting failed for want of
// descriptors or memory (and no idle connection could make room), unless a
// connection goes first.
constexpr std::chrono::milliseconds kAcceptRest{200};
// A server that has not run for longer than this (stopped, busy elsewhere,
// its listener resting) may find messages whose senders gave up meanwhile:
// for as long again after it runs, each message that completes is checked
// for a sender that has gone. In a steady exchange the check is skipped.
constexpr std::chrono::milliseconds kAwayLimit{100};
// Retries of putting the server's files back while that fails, from the
// first delay doubling up to the last.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::seconds kLastRetry{30};
// The buffer of the message before the last is kept for the next message up
// to this size whatever that message's length.
constexpr std::size_t kSmallBuffer = 64 * 1024;
// Freed heap is given back when connections have halved from at least this
// many, and whenever the last one goes.
constexpr std::size_t kTrimPeak = 64;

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

// What a connection attempt found: a connection (fd valid), a live server
// whose queue of pending connections is full (busy: it takes none, being
// stopped or hung), or no live server of this user.
struct Reached {
  UniqueFd fd;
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
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitWhenBusy ? 0 : SOCK_NONBLOCK), 0));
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

using Clock = LoopTimer::Clock;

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

// Waits for the acknowledgement byte (or the server's close, which ends the
// exchange as well), by the deadline when there is one.
Transfer AwaitAcknowledgement(int fd, const std::optional<Clock::time_point>& deadline) {
  if (deadline && !WaitReady(fd, POLLIN, deadline)) return Transfer::TimedOut;
  unsigned char ack;
  return rtl::RetryOnEintr([&] { return ::recv(fd, &ack, 1, 0); }) >= 0 ? Transfer::Done : Transfer::PeerGone;
}

// Takes the exclusive lock of a server name. Invalid when a live server has
// it (or the file cannot be had).
UniqueFd TakeServerLock(const std::string& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {};
    if (rtl::RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) return {};  // errno tells a held lock (EWOULDBLOCK) from a fault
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
  return rtl::RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); }) != 0 && errno == EWOULDBLOCK;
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
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) FailToStart(*paths, lock, std::string("eventfd: ") + std::strerror(errno));
    auto timer = std::make_unique<LoopTimer>(FLoop, [this] { OnTimer(); });
    if (!timer->Valid()) FailToStart(*paths, lock, std::string("timerfd: ") + std::strerror(errno));
    std::optional<BoundSocket> listener = Bind(*paths, address);
    if (!listener) FailToStart(*paths, lock, SystemCause(paths->socket));

    FPaths = std::move(*paths);
    FLock = std::move(lock);
    FListen = std::move(listener->fd);
    FSocketFile = listener->file;
    FWake = std::move(wake);
    FTimer = std::move(timer);
    FListenWatch = FLoop->WatchReadable(FListen.Get(), [this] { AcceptConnections(); });
    FKeepName = true;
    FRetryDelay = kFirstRetry;
    // Without a watch (the user's inotify instances used up) the server
    // runs all the same; it just cannot notice its files being removed.
    FDirectoryWatch = std::make_unique<DirectoryWatch>(FLoop, [this] { Reestablish(); });
    WatchDirectory();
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
    Received message;
    if (!TakeNextWaiting(message)) return;
    Store(std::move(message));
    FMsgPending = false;
    // Outside a delivery nobody acknowledges after the handler that is
    // about to run: the next loop turn does.
    if (!FDelivering) ScheduleWake();
  }

 private:
  struct Connection {
    UniqueFd fd;
    rtl::EventLoop::WatchId watch = 0;  // set while the server reads from it
    Clock::time_point deadline{};       // for its next message, while watched
    unsigned char header[kHeaderSize];
    std::size_t headerFilled = 0;
    std::int32_t type = 0;
    std::uint32_t length = 0;
    std::string body;  // grows with what arrives; bytes past bodyFilled are not yet the message's
    std::size_t bodyFilled = 0;
  };
  struct Received {
    int connection = 0;
    std::int32_t type = 0;
    std::string bytes;
    bool queued = false;  // waited behind other messages or a running handler
  };
  enum class ReadResult { Partial, Complete, Closed };
  // What names a file: a path names this server's file while these match.
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
  };
  struct BoundSocket {
    UniqueFd fd;
    FileId file;
  };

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

  // A listening socket bound at paths.socket, which the caller has cleared.
  // On failure errno tells why.
  static std::optional<BoundSocket> Bind(const ServerPaths& paths, const sockaddr_un& address) {
    BoundSocket bound{UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), {}};
    if (!bound.fd) return std::nullopt;
    if (::bind(bound.fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return std::nullopt;
    struct stat named {};
    if (::listen(bound.fd.Get(), SOMAXCONN) != 0 || ::lstat(paths.socket.c_str(), &named) != 0) {
      const int failure = errno;
      ::unlink(paths.socket.c_str());
      errno = failure;
      return std::nullopt;
    }
    bound.file = {named.st_dev, named.st_ino};
    return bound;
  }

  static std::optional<FileId> FileAt(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return std::nullopt;
    return FileId{named.st_dev, named.st_ino};
  }

  bool NamesOwnSocket(const std::string& path) const { return FileAt(path) == std::optional<FileId>(FSocketFile); }

  bool NamesHeldLock(const std::string& path) const {
    struct stat held {};
    if (!FLock || ::fstat(FLock.Get(), &held) != 0) return false;
    return FileAt(path) == std::optional<FileId>(FileId{held.st_dev, held.st_ino});
  }

  void Shutdown() {
    if (!FListen) return;
    // A server that outlives the application's loop has nothing to unwatch.
    if (FLoop && rtl::CurrentEventLoop() == FLoop) {
      if (FListenWatch) FLoop->Unwatch(FListenWatch);
      if (FWakeWatch) FLoop->Unwatch(FWakeWatch);
      for (auto& [id, connection] : FConnections)
        if (connection->watch) FLoop->Unwatch(connection->watch);
    }
    FListenWatch = 0;
    FWakeWatch = 0;
    FDirectoryWatch.reset();
    FTimer.reset();
    FConnections.clear();  // clients waiting for an acknowledgement see the close
    FDeadlines.clear();
    FWaiting.clear();
    FUnacknowledged = 0;
    FListenResting = false;
    FRetryAt.reset();
    // Only the files that are still this server's: after a take-over they
    // are another server's.
    if (NamesOwnSocket(FPaths.socket)) ::unlink(FPaths.socket.c_str());
    FListen.Reset();
    // Unlinked while still locked: a contender that opened the old file
    // sees that it no longer has the name and tries again.
    if (NamesHeldLock(FPaths.lock)) ::unlink(FPaths.lock.c_str());
    FLock.Reset();
    FWake.Reset();
    ReleaseFreedMemory();
  }

  // ---- connections ----

  void AcceptConnections() {
    NoteActivity();
    AcceptFrom(FListen.Get(), kAcceptBudget);
  }

  // Opens a window in which completed messages are checked for senders
  // that have gone, when the server has been away for a while.
  void NoteActivity() {
    const Clock::time_point now = Clock::now();
    if (now - FLastActivity > kAwayLimit) FCheckUntil = now + kAwayLimit;
    FLastActivity = now;
  }

  void AcceptFrom(int listener, int budget) {
    for (int i = 0; i < budget && FListen && !FListenResting; ++i) {
      if (DescriptorsLow() && !MakeRoom()) {
        RestListener();
        return;
      }
      const int fd =
          rtl::RetryOnEintr([&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
      if (fd < 0) {
        if (errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if ((errno == EMFILE || errno == ENFILE) && MakeRoom()) continue;
        // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM),
        // or anything else the next try would meet again: the listener
        // rests, and connections wait in the kernel's backlog until a
        // connection goes or the rest is over, rather than the loop calling
        // back at once, forever. None is accepted only to be closed: its
        // sender would take the close for the end of its exchange.
        RestListener();
        return;
      }
      UniqueFd peer(fd);
      if (!SameUser(peer.Get())) continue;  // dropped unheard
      int id = ++FLastConnection;
      auto connection = std::make_unique<Connection>();
      connection->fd = std::move(peer);
      FConnections[id] = std::move(connection);
      FPeakConnections = std::max(FPeakConnections, FConnections.size());
      Watch(id);
    }
  }

  // True when one more connection would eat into the descriptors kept for
  // the rest of the program. Descriptors are handed out lowest first, so
  // the lowest free one tells how many are left above it.
  bool DescriptorsLow() const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const int lowest = ::fcntl(FListen.Get(), F_DUPFD_CLOEXEC, 0);
    if (lowest < 0) return true;
    ::close(lowest);
    return static_cast<rlim_t>(lowest) + kReservedDescriptors >= limit.rlim_cur;
  }

  // Drops the connection that has waited longest for its next message, if
  // that is longer than the idle limit for a full server: peers that hold
  // connections open cannot keep a later start waiting for the full idle
  // limit. A connection whose message has come in the meantime is kept.
  bool MakeRoom() {
    const Clock::time_point latest = Clock::now() - kIdleLimitWhenFull + kIdleLimit;
    while (!FDeadlines.empty() && FDeadlines.begin()->first <= latest) {
      const int id = FDeadlines.begin()->second;
      if (Receive(id)) {
        ScheduleWake();
        continue;
      }
      Drop(id);
      return true;
    }
    return false;
  }

  void RestListener() {
    if (FListenWatch) FLoop->Unwatch(FListenWatch);
    FListenWatch = 0;
    FListenResting = true;
    FRestEnds = Clock::now() + kAcceptRest;
    Reschedule();
  }

  void WakeListener() {
    if (!FListenResting) return;
    FListenResting = false;
    FCheckUntil = Clock::now() + kAwayLimit;  // connections waited in the backlog
    if (FListen) FListenWatch = FLoop->WatchReadable(FListen.Get(), [this] { AcceptConnections(); });
  }

  // Reads from connection id again. Its next message is due within the
  // idle limit.
  void Watch(int id) {
    Connection& connection = *FConnections.at(id);
    connection.watch = FLoop->WatchReadable(connection.fd.Get(), [this, id] { OnReadable(id); });
    connection.deadline = Clock::now() + kIdleLimit;
    FDeadlines.emplace(connection.deadline, id);
    Reschedule();
  }

  // Stops reading from a connection: its message waits or is being
  // handled, which is no idling.
  void Unwatch(int id, Connection& connection) {
    if (!connection.watch) return;
    FLoop->Unwatch(connection.watch);
    connection.watch = 0;
    FDeadlines.erase({connection.deadline, id});
  }

  void Drop(int id) {
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    Unwatch(id, *it->second);
    FConnections.erase(it);
    if (FUnacknowledged == id) FUnacknowledged = 0;
    WakeListener();  // a descriptor is free again
    if (FConnections.empty() || (FPeakConnections >= kTrimPeak && FConnections.size() * 2 <= FPeakConnections))
      ReleaseFreedMemory();
    Reschedule();
  }

  // Gives the heap that connections used back to the system, so that a
  // crowd of peers leaves no lasting growth behind.
  void ReleaseFreedMemory() {
    FPeakConnections = FConnections.size();
    ::malloc_trim(0);
  }

  // True when the peer has closed its end: a sender that gave up waiting
  // for the acknowledgement, and has told its user so.
  static bool PeerClosed(int fd) {
    char byte;
    const ssize_t n = rtl::RetryOnEintr([&] { return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); });
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  bool SenderGone(int id) const {
    auto it = FConnections.find(id);
    return it == FConnections.end() || PeerClosed(it->second->fd.Get());
  }

  void OnReadable(int id) {
    NoteActivity();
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
    if (Clock::now() < FCheckUntil && PeerClosed(connection.fd.Get())) {
      Drop(id);  // the message goes unheard, as its sender already reported
      return false;
    }
    Unwatch(id, connection);  // one message at a time per connection
    connection.body.resize(connection.bodyFilled);
    const bool queued = FDelivering || FMsgPending || !FWaiting.empty();
    FWaiting.push_back(Received{id, connection.type, std::move(connection.body), queued});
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
        if (connection.bodyFilled == std::min<std::size_t>(connection.body.size(), connection.length))
          Grow(connection);
        target = connection.body.data() + connection.bodyFilled;
        want = std::min(std::min<std::size_t>(connection.body.size(), connection.length) - connection.bodyFilled,
                        budget);
      }
      if (want == 0) return ReadResult::Partial;  // budget spent; the loop calls again
      const ssize_t n = rtl::RetryOnEintr([&] { return ::recv(connection.fd.Get(), target, want, 0); });
      if (n < 0) {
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

  // Makes room in a full body for the bytes waiting in the socket, and no
  // more than about as many again as have arrived: memory follows what the
  // peer has sent, never what it announced (it may announce 4 GiB and send
  // nothing). Growing at least twofold keeps the copying of a big message
  // to a few rounds; the announced length caps it.
  static void Grow(Connection& connection) {
    int waiting = 0;
    // With nothing said to be waiting, one byte of room still lets the next
    // read tell a close from a spurious wake.
    if (::ioctl(connection.fd.Get(), FIONREAD, &waiting) != 0 || waiting < 1) waiting = 1;
    const std::size_t filled = connection.bodyFilled;
    const std::size_t size = filled + std::max(static_cast<std::size_t>(waiting), filled);
    connection.body.resize(std::min<std::size_t>(size, connection.length));
  }

  // ---- delivery ----

  // Delivers the queued messages in order, each handled before the next.
  // Called again while a handler runs (from a nested loop), it leaves the
  // queue to the delivery further up the stack.
  void Deliver() {
    if (FDelivering) return;
    std::shared_ptr<bool> alive = FAlive;
    FDelivering = true;
    try {
      Received message;
      while (TakeNextWaiting(message)) {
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

  // The next queued message whose sender still waits for it. A message that
  // waited is looked at again: its sender may have given up meanwhile, and
  // then it goes unheard.
  bool TakeNextWaiting(Received& next) {
    while (!FWaiting.empty()) {
      Received message = std::move(FWaiting.front());
      FWaiting.pop_front();
      if (message.queued && SenderGone(message.connection)) {
        Drop(message.connection);
        continue;
      }
      next = std::move(message);
      return true;
    }
    return false;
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
    if (spare.capacity() <= std::max<std::size_t>(kSmallBuffer, 2 * std::size_t{connection.length}))
      connection.body = std::move(spare);
  }

  // Tells the sender of the stored message that it has been handled and
  // reads on from its connection.
  void Acknowledge() {
    int id = std::exchange(FUnacknowledged, 0);
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    const unsigned char ack = kAckByte;
    const ssize_t n =
        rtl::RetryOnEintr([&] { return ::send(it->second->fd.Get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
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
    rtl::RetryOnEintr([&] { return ::write(FWake.Get(), &one, sizeof one); });
    FWakeWatch = FLoop->WatchReadable(FWake.Get(), [this] { OnWake(); });
  }

  void OnWake() {
    std::uint64_t count;
    rtl::RetryOnEintr([&] { return ::read(FWake.Get(), &count, sizeof count); });
    FLoop->Unwatch(FWakeWatch);
    FWakeWatch = 0;
    if (!FDelivering) Acknowledge();
    Deliver();
  }

  // ---- the timer: idle connections, a resting listener, re-establishing ----

  // Arms the timer for the earliest thing due, or disarms it when nothing
  // is: an idle server with no connections is never woken. A timer armed
  // for a time that has since moved on is left to fire and be re-armed
  // then, which spares a system call per message.
  void Reschedule() {
    if (!FTimer || FTiming) return;
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point when) {
      if (!next || when < *next) next = when;
    };
    if (!FDeadlines.empty()) consider(FDeadlines.begin()->first);
    if (FListenResting) consider(FRestEnds);
    if (FRetryAt) consider(*FRetryAt);
    if (!next)
      FTimer->Disarm();
    else if (!FTimer->Armed() || *next < FTimer->ArmedAt())
      FTimer->ArmAt(*next);
  }

  void OnTimer() {
    const Clock::time_point now = Clock::now();
    FTiming = true;
    // Connections that completed no message in time make room for others.
    // Bytes that came in time but were not read yet (the loop was held up)
    // count: such a connection is read once more, and kept when that
    // completes its message.
    bool completed = false;
    while (!FDeadlines.empty() && FDeadlines.begin()->first <= now) {
      const int id = FDeadlines.begin()->second;
      if (Receive(id))
        completed = true;
      else
        Drop(id);
    }
    if (FListenResting && FRestEnds <= now) WakeListener();
    FTiming = false;
    if (completed) ScheduleWake();
    if (FRetryAt && *FRetryAt <= now) {
      FRetryAt.reset();
      Reestablish();
    }
    Reschedule();
  }

  // ---- staying reachable ----

  // Puts back what later starts need to find this server, after something
  // (a user's rm, a cleaner of temporary files) removed, renamed or
  // replaced its files or their directory: the directory, the lock file
  // (locked anew before the old lock goes), a socket bound at the path.
  // When another server has taken the name meanwhile, this one stops
  // trying and goes on serving the connections it has.
  void Reestablish() {
    if (!FListen || !FKeepName) return;
    if (NamesHeldLock(FPaths.lock) && NamesOwnSocket(FPaths.socket)) return WatchDirectory();  // all in place
    // Makes the directory again. Only where later starts look: should the
    // directory rules lead elsewhere now (the runtime directory gone, or no
    // longer private), the server stays where it is and looks again later.
    std::optional<ServerPaths> paths = PathsFor(FTransportName);
    sockaddr_un address;
    if (!paths || paths->socket != FPaths.socket || paths->lock != FPaths.lock || !FillAddress(paths->socket, address))
      return RetryLater();
    if (!NamesHeldLock(paths->lock)) {
      UniqueFd lock = TakeServerLock(paths->lock);
      if (!lock) return LockHeld(paths->lock) ? GiveUpName() : RetryLater();
      FLock = std::move(lock);
    }
    if (!NamesOwnSocket(paths->socket)) {
      // This server holds the lock: what is at the path is not a live one.
      if (::unlink(paths->socket.c_str()) != 0 && errno != ENOENT) return RetryLater();
      std::optional<BoundSocket> listener = Bind(*paths, address);
      if (!listener) return RetryLater();
      FSocketFile = listener->file;
      ReplaceListener(std::move(listener->fd));
    }
    WatchDirectory();
  }

  // Watches the directory of the server's files; a failure to is retried
  // while the directory may yet come back.
  void WatchDirectory() {
    const std::size_t slash = FPaths.socket.rfind('/');
    const std::string directory = FPaths.socket.substr(0, slash);
    if (FDirectoryWatch->Watch(directory, {FPaths.socket.substr(slash + 1), FPaths.lock.substr(slash + 1)})) {
      FRetryDelay = kFirstRetry;
      FRetryAt.reset();
    } else if (errno == ENOENT || errno == ENOTDIR) {
      RetryLater();
    } else {
      FDirectoryWatch->Stop();  // no inotify to be had: the server simply does not watch
    }
  }

  void GiveUpName() {
    FKeepName = false;
    FDirectoryWatch->Stop();
    FRetryAt.reset();
    Reschedule();
  }

  void RetryLater() {
    FRetryAt = Clock::now() + FRetryDelay;
    FRetryDelay = std::min<Clock::duration>(FRetryDelay * 2, kLastRetry);
    Reschedule();
  }

  // Listens on listener from now on. Connections already queued at the old
  // socket are taken in first, so that none of them sees its socket closed.
  void ReplaceListener(UniqueFd listener) {
    UniqueFd old = std::exchange(FListen, std::move(listener));
    if (FListenWatch) {
      FLoop->Unwatch(FListenWatch);
      FListenWatch = FLoop->WatchReadable(FListen.Get(), [this] { AcceptConnections(); });
    }
    AcceptFrom(old.Get(), std::numeric_limits<int>::max());
  }

  // For PeekMessage: waits up to timeoutMs (-1: no limit) for the server's
  // own descriptors and handles what they bring, without running the loop.
  void WaitAndReceive(int timeoutMs) {
    NoteActivity();
    enum Kind { Listener, Timer, Directory, Peer };
    std::vector<pollfd> fds;
    std::vector<std::pair<Kind, int>> whose;
    auto add = [&](int fd, Kind kind, int id) {
      fds.push_back({fd, POLLIN, 0});
      whose.emplace_back(kind, id);
    };
    if (FListenWatch) add(FListen.Get(), Listener, 0);
    if (FTimer && FTimer->Armed()) add(FTimer->Fd(), Timer, 0);
    if (FDirectoryWatch && FDirectoryWatch->Watching()) add(FDirectoryWatch->Fd(), Directory, 0);
    for (auto& [id, connection] : FConnections)
      if (connection->watch) add(connection->fd.Get(), Peer, id);
    const int n = rtl::RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), timeoutMs); });
    if (n <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      switch (whose[i].first) {
        case Peer:
          Receive(whose[i].second);
          break;
        case Listener:
          if (FListenWatch) AcceptConnections();
          break;
        case Timer:
          if (FTimer) FTimer->OnReadable();
          break;
        case Directory:
          if (FDirectoryWatch) FDirectoryWatch->OnReadable();
          break;
      }
    }
  }

  std::string FTransportName;
  ServerPaths FPaths;
  rtl::EventLoop* FLoop = nullptr;
  UniqueFd FLock;
  UniqueFd FListen;
  FileId FSocketFile;  // the file FListen is bound to
  UniqueFd FWake;
  rtl::EventLoop::WatchId FListenWatch = 0;  // 0 while the listener rests
  rtl::EventLoop::WatchId FWakeWatch = 0;
  std::unique_ptr<LoopTimer> FTimer;
  std::unique_ptr<DirectoryWatch> FDirectoryWatch;
  bool FKeepName = true;  // false once another server has taken the name
  bool FTiming = false;   // inside OnTimer, which arms the timer once at its end
  bool FListenResting = false;
  Clock::time_point FRestEnds{};
  Clock::time_point FLastActivity{};  // of the server's last loop callback
  Clock::time_point FCheckUntil{};    // completed messages are checked for gone senders until then
  std::optional<Clock::time_point> FRetryAt;  // of re-establishing the files
  Clock::duration FRetryDelay = kFirstRetry;
  std::map<int, std::unique_ptr<Connection>> FConnections;
  std::set<std::pair<Clock::time_point, int>> FDeadlines;  // of the connections being read
  std::size_t FPeakConnections = 0;  // since memory was last given back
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
    if (directoryError.empty()) DoError(LoadResString(SErrServerNotActive), Owner()->ServerID());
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
