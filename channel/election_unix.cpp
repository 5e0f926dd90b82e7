#include "channel/election_unix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/eintr_unix.h"

namespace channel {
namespace {

// Times a start locks a lock file that a stopping server then unlinks
// before it gives up as if the name were held.
constexpr int kLockAttempts = 16;

}  // namespace

std::optional<FileId> FileAt(const std::string& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return std::nullopt;
  return FileId{named.st_dev, named.st_ino};
}

runtime::UniqueFd TakeServerLock(const std::string& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    runtime::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {};
    if (runtime::RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0)
      return {};  // errno tells a held lock (EWOULDBLOCK) from a fault
    struct stat held {
    }, named{};
    if (::fstat(fd.Get(), &held) != 0) return {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
    // A stopping server unlinked the file after this open: lock the new one.
  }
  errno = EWOULDBLOCK;  // contended throughout: as good as held
  return {};
}

// A shared lock tried for a moment tells; a contender that meets it just
// tries again.
bool LockHeld(const std::string& path) {
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return false;
  return runtime::RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_SH | LOCK_NB); }) != 0 && errno == EWOULDBLOCK;
}

bool NamesLockedFile(const std::string& path, const runtime::UniqueFd& lock) {
  struct stat held {};
  if (!lock || ::fstat(lock.Get(), &held) != 0) return false;
  return FileAt(path) == std::optional<FileId>(FileId{held.st_dev, held.st_ino});
}

bool RemoveStaleSocket(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::optional<BoundSocket> BindListener(const std::string& path, const sockaddr_un& address) {
  BoundSocket bound{runtime::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), {}};
  if (!bound.fd) return std::nullopt;
  if (::bind(bound.fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  struct stat named {};
  if (::listen(bound.fd.Get(), SOMAXCONN) != 0 || ::lstat(path.c_str(), &named) != 0) {
    const int failure = errno;
    ::unlink(path.c_str());
    errno = failure;
    return std::nullopt;
  }
  bound.file = {named.st_dev, named.st_ino};
  return bound;
}

}  // namespace channel
