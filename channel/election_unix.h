// Which server has a name, and the files it holds while it runs: the lock
// file whose exclusive flock is the name, and the socket file beside it
// (the account of it, "Election", is in docs/channel.md; where the files
// are, in ipcpath_unix.h). Only the holder
// of the lock removes a stale socket and binds a new one, and a server
// touches either file only while its path still names the file it made.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "runtime/unique_fd_unix.h"

namespace channel {

// What names a file: a path names a server's file while these match.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The file at path itself (a link not followed); nothing when there is none.
std::optional<FileId> FileAt(const std::string& path);

// Takes the exclusive lock of a server name at path. Invalid when a live
// server has it (errno EWOULDBLOCK) or the file cannot be had (errno tells
// why).
runtime::UniqueFd TakeServerLock(const std::string& path);

// Whether a live server holds the lock of a server name: its lock file is
// there and exclusively locked.
bool LockHeld(const std::string& path);

// Whether path still names the file that lock (taken by TakeServerLock)
// locks.
bool NamesLockedFile(const std::string& path, const runtime::UniqueFd& lock);

// Removes the socket file at path, left by a server that is gone: only the
// holder of the name's lock may call this. True when no file is left there.
bool RemoveStaleSocket(const std::string& path);

// A listening socket and the socket file it is bound to.
struct BoundSocket {
  runtime::UniqueFd fd;
  FileId file;
};
// A listening socket bound at path (address), which the caller has cleared.
// Non-blocking and close-on-exec. On failure errno tells why.
std::optional<BoundSocket> BindListener(const std::string& path, const sockaddr_un& address);

}  // namespace channel
