// The server end of the Unix transport: elected by its lock, it listens on
// its socket, keeps its files in place, reads messages from its connections
// inside the application's event loop and hands them to the handler one at a
// time, acknowledging each once the handler has run. The account of the
// protocol is in protocol_unix.h; this file does "Failures", "Staying
// reachable", "Serving" and the server's part of "Conversation".
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include <vector>

#include "rtl/dirwatch_unix.h"
#include "channel/election_unix.h"
#include "channel/framereader_unix.h"
#include "channel/ipcpath_unix.h"
#include "rtl/looptimer_unix.h"
#include "channel/protocol_unix.h"
#include "channel/simpleipc.h"
#include "rtl/unique_fd_unix.h"
#include "rtl/eintr_unix.h"
#include "rtl/eventloop.h"
#include "rtl/syserror.h"

namespace simpleipc_unix {
namespace {

using Clock = rtl::LoopTimer::Clock;

// Serving limits (and kReadBudget, framereader_unix.h).
constexpr int kAcceptBudget = 64;  // connections taken per loop turn
// A connection that completes no message within this time of being
// accepted, or of its last acknowledgement, is dropped: idle peers cannot
// hold descriptors for ever.
constexpr std::chrono::seconds kIdleLimit{10};
// Descriptors connections leave free for the rest of the program (a handler
// that opens a file, a widget set that loads its module).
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
// Freed heap is given back when connections have halved from at least this
// many, and whenever the last one goes.
constexpr std::size_t kTrimPeak = 64;

// "<path>: <reason>" for the error in errno.
std::string SystemCause(const std::string& path) { return path + ": " + rtl::SystemErrorText(static_cast<unsigned long>(errno)); }

}  // namespace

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

    rtl::UniqueFd lock = TakeServerLock(paths->lock);
    if (!lock) {
      if (errno == EWOULDBLOCK) FailToStart();
      FailToStart(SystemCause(paths->lock));
    }
    // Only the lock holder gets here: what socket file there is, is stale.
    if (!RemoveStaleSocket(paths->socket)) FailToStart(*paths, lock, SystemCause(paths->socket));
    auto timer = std::make_unique<rtl::LoopTimer>(FLoop, [this] { OnTimer(); });
    if (!timer->Valid()) FailToStart(*paths, lock, std::string("timerfd: ") + rtl::SystemErrorText(static_cast<unsigned long>(errno)));
    std::optional<BoundSocket> listener = BindListener(paths->socket, address);
    if (!listener) FailToStart(*paths, lock, SystemCause(paths->socket));

    FPaths = std::move(*paths);
    FLock = std::move(lock);
    FListen = std::move(listener->fd);
    FSocketFile = listener->file;
    FTimer = std::move(timer);
    FListenWatch = FLoop->Watch(FListen.Get(), [this] { AcceptConnections(); });
    FKeepName = true;
    FRetryDelay = kFirstRetry;
    // Without a watch (the user's inotify instances used up) the server
    // runs all the same; it just cannot notice its files being removed.
    FDirectoryWatch = std::make_unique<rtl::DirectoryWatch>(FLoop, [this] { Reestablish(); });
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
    rtl::UniqueFd fd;
    rtl::WatchId watch = 0;  // set while the server reads from it
    Clock::time_point deadline{};       // for its next message, while watched
    FrameReader reader;
  };
  struct Received {
    int connection = 0;
    std::int32_t type = 0;
    std::string bytes;
    bool queued = false;  // waited behind other messages or a running handler
  };

  // The name is held by a live server.
  [[noreturn]] void FailToStart() { DoError(LoadResString(SErrFailedToCreateWindow), FTransportName); }
  // Anything else: the keyed text, then what went wrong where.
  [[noreturn]] void FailToStart(const std::string& cause) {
    DoError("%s: %s", rtl::Format(LoadResString(SErrFailedToCreateWindow), FTransportName), cause);
  }
  // After the lock was taken: the lock file goes with it.
  [[noreturn]] void FailToStart(const ServerPaths& paths, rtl::UniqueFd& lock, const std::string& cause) {
    ::unlink(paths.lock.c_str());
    lock.Reset();
    FailToStart(cause);
  }

  bool NamesOwnSocket(const std::string& path) const { return FileAt(path) == std::optional<FileId>(FSocketFile); }

  bool NamesHeldLock(const std::string& path) const { return NamesLockedFile(path, FLock); }

  void Shutdown() {
    if (!FListen) return;
    // A server that outlives the application's loop has nothing to unwatch.
    if (FLoop && rtl::CurrentEventLoop() == FLoop) {
      if (FListenWatch) FLoop->Unwatch(FListenWatch);
      for (auto& [id, connection] : FConnections)
        if (connection->watch) FLoop->Unwatch(connection->watch);
    }
    FListenWatch = 0;
    // A wake asked for and not yet run finds the server stopped.
    if (FWakeAsked) *FWakeAsked = false;
    FWakeAsked.reset();
    FDirectoryWatch.reset();
    FTimer.reset();
    // The message stored last has reached the owner (a handler that stops
    // the server is still running it): its sender hears so. Every other
    // sender sees its connection closed with no acknowledgement, which
    // tells it that its message was not handled.
    Acknowledge(/*readOn=*/false);
    FConnections.clear();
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
      rtl::UniqueFd peer(fd);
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
    if (FListen) FListenWatch = FLoop->Watch(FListen.Get(), [this] { AcceptConnections(); });
  }

  // Reads from connection id again. Its next message is due within the
  // idle limit.
  void Watch(int id) {
    Connection& connection = *FConnections.at(id);
    connection.watch = FLoop->Watch(connection.fd.Get(), [this, id] { OnReadable(id); });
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
    switch (connection.reader.ReadFrom(connection.fd.Get(), kReadBudget, &FSpare)) {
      case FrameReader::Result::Partial:
        return false;
      case FrameReader::Result::Closed:
        Drop(id);
        return false;
      case FrameReader::Result::Complete:
        break;
    }
    if (Clock::now() < FCheckUntil && PeerClosed(connection.fd.Get())) {
      Drop(id);  // the message goes unheard, as its sender already reported
      return false;
    }
    Unwatch(id, connection);  // one message at a time per connection
    FrameReader::Frame frame = connection.reader.Take();
    const bool queued = FDelivering || FMsgPending || !FWaiting.empty();
    FWaiting.push_back(Received{id, frame.type, std::move(frame.bytes), queued});
    return true;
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

  // Tells the sender of the stored message that it has been handled and,
  // unless the server is stopping, reads on from its connection.
  void Acknowledge(bool readOn = true) {
    int id = std::exchange(FUnacknowledged, 0);
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    const unsigned char ack = kAckByte;
    const ssize_t n =
        rtl::RetryOnEintr([&] { return ::send(it->second->fd.Get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (!readOn) return;
    if (n != 1) {
      Drop(id);
      return;
    }
    Watch(id);
  }

  // Has the loop call back once, soon, to acknowledge and deliver what is
  // left over.
  void ScheduleWake() {
    if (FWakeAsked || !FListen) return;
    auto asked = std::make_shared<bool>(true);
    FWakeAsked = asked;
    FLoop->CallSoon([this, asked] {
      if (*asked) OnWake();
    });
  }

  void OnWake() {
    FWakeAsked.reset();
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
      rtl::UniqueFd lock = TakeServerLock(paths->lock);
      if (!lock) return LockHeld(paths->lock) ? GiveUpName() : RetryLater();
      FLock = std::move(lock);
    }
    if (!NamesOwnSocket(paths->socket)) {
      // This server holds the lock: what is at the path is not a live one.
      if (!RemoveStaleSocket(paths->socket)) return RetryLater();
      std::optional<BoundSocket> listener = BindListener(paths->socket, address);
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
  void ReplaceListener(rtl::UniqueFd listener) {
    rtl::UniqueFd old = std::exchange(FListen, std::move(listener));
    if (FListenWatch) {
      FLoop->Unwatch(FListenWatch);
      FListenWatch = FLoop->Watch(FListen.Get(), [this] { AcceptConnections(); });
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
  rtl::UniqueFd FLock;
  rtl::UniqueFd FListen;
  FileId FSocketFile;  // the file FListen is bound to
  rtl::WatchId FListenWatch = 0;  // 0 while the listener rests
  std::shared_ptr<bool> FWakeAsked;  // of the wake asked for, until it runs; false once stopped
  std::unique_ptr<rtl::LoopTimer> FTimer;
  std::unique_ptr<rtl::DirectoryWatch> FDirectoryWatch;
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

}  // namespace simpleipc_unix

TIPCServerCommClass PlatformIPCServerClass() { return SimpleIPCClassOf<simpleipc_unix::TUnixServerComm>(); }
