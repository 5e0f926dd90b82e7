#include "channel/serverfiles_unix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/syserror.h"

namespace channel {
namespace {

// Retries of putting the server's files back while that fails, from the
// first delay doubling up to the last.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::seconds kLastRetry{30};

// "<path>: <reason>" for the error in errno.
std::string SystemCause(const std::string& path) {
  return path + ": " + runtime::SystemErrorText(static_cast<unsigned long>(errno));
}

}  // namespace

ServerFiles::ServerFiles(runtime::EventLoop* loop, std::string transportName, Events events)
    : FLoop(loop), FTransportName(std::move(transportName)), FEvents(std::move(events)), FRetryDelay(kFirstRetry) {}

ServerFiles::Taken ServerFiles::TakeName(std::string* cause) {
  std::optional<ServerPaths> paths = PathsFor(FTransportName, cause);
  if (!paths) return Taken::Failed;
  if (!FillAddress(paths->socket, FAddress)) {
    *cause = paths->socket + ": too long for a socket address";
    return Taken::Failed;
  }
  runtime::UniqueFd lock = TakeServerLock(paths->lock);
  if (!lock) {
    if (errno == EWOULDBLOCK) return Taken::NameHeld;
    *cause = SystemCause(paths->lock);
    return Taken::Failed;
  }
  FPaths = std::move(*paths);
  FLock = std::move(lock);
  // Only the lock holder gets here: what socket file there is, is stale.
  if (!RemoveStaleSocket(FPaths.socket)) {
    *cause = SystemCause(FPaths.socket);
    GiveUpLock();
    return Taken::Failed;
  }
  return Taken::Yes;
}

void ServerFiles::GiveUpLock() {
  ::unlink(FPaths.lock.c_str());
  FLock.Reset();
}

runtime::UniqueFd ServerFiles::Bind(std::string* cause) {
  std::optional<BoundSocket> listener = BindListener(FPaths.socket, FAddress);
  if (!listener) {
    *cause = SystemCause(FPaths.socket);
    return {};
  }
  FSocketFile = listener->file;
  return std::move(listener->fd);
}

void ServerFiles::StartWatching() {
  // Without a watch (the user's inotify instances used up) the server
  // runs all the same; it just cannot notice its files being removed.
  FDirectoryWatch = std::make_unique<runtime::DirectoryWatch>(FLoop, [this] { Reestablish(); });
  WatchDirectory();
}

void ServerFiles::StopWatching() {
  FDirectoryWatch.reset();
  FRetryAt.reset();
}

void ServerFiles::RemoveSocket() {
  if (NamesOwnSocket(FPaths.socket)) ::unlink(FPaths.socket.c_str());
}

void ServerFiles::RemoveLock() {
  // Unlinked while still locked: a contender that opened the old file
  // sees that it no longer has the name and tries again.
  if (NamesHeldLock(FPaths.lock)) ::unlink(FPaths.lock.c_str());
  FLock.Reset();
}

void ServerFiles::OnDue(Clock::time_point now) {
  if (FRetryAt && *FRetryAt <= now) {
    FRetryAt.reset();
    Reestablish();
  }
}

int ServerFiles::WatchedFd() const {
  return FDirectoryWatch && FDirectoryWatch->Watching() ? FDirectoryWatch->Fd() : -1;
}

void ServerFiles::OnWatchReadable() {
  if (FDirectoryWatch) FDirectoryWatch->OnReadable();
}

// Puts back what later starts need to find this server: the directory, the
// lock file (locked anew before the old lock goes), a socket bound at the
// path.
void ServerFiles::Reestablish() {
  if (!FDirectoryWatch || !FKeepName) return;
  if (NamesHeldLock(FPaths.lock) && NamesOwnSocket(FPaths.socket)) return WatchDirectory();  // all in place
  // Makes the directory again. Only where later starts look: should the
  // directory rules lead elsewhere now (the runtime directory gone, or no
  // longer private), the server stays where it is and looks again later.
  std::optional<ServerPaths> paths = PathsFor(FTransportName);
  sockaddr_un address;
  if (!paths || paths->socket != FPaths.socket || paths->lock != FPaths.lock || !FillAddress(paths->socket, address))
    return RetryLater();
  if (!NamesHeldLock(paths->lock)) {
    runtime::UniqueFd lock = TakeServerLock(paths->lock);
    if (!lock) return LockHeld(paths->lock) ? GiveUpName() : RetryLater();
    FLock = std::move(lock);
  }
  if (!NamesOwnSocket(paths->socket)) {
    // This server holds the lock: what is at the path is not a live one.
    if (!RemoveStaleSocket(paths->socket)) return RetryLater();
    std::optional<BoundSocket> listener = BindListener(paths->socket, address);
    if (!listener) return RetryLater();
    FSocketFile = listener->file;
    FEvents.newListener(std::move(listener->fd));
  }
  WatchDirectory();
}

// Watches the directory of the server's files; a failure to is retried
// while the directory may yet come back.
void ServerFiles::WatchDirectory() {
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

void ServerFiles::GiveUpName() {
  FKeepName = false;
  FDirectoryWatch->Stop();
  FRetryAt.reset();
  FEvents.dueChanged();
}

void ServerFiles::RetryLater() {
  FRetryAt = Clock::now() + FRetryDelay;
  FRetryDelay = std::min<Clock::duration>(FRetryDelay * 2, kLastRetry);
  FEvents.dueChanged();
}

}  // namespace channel
