// The files a running server is found by (docs/channel.md, "Election" and
// "Staying reachable"): the lock file whose lock is the name, the socket
// file the listener is bound to, and the watch on their directory that
// puts them back when something (a user's rm, a cleaner of temporary
// files) removes, renames or replaces them or the directory. When another
// server has taken the name meanwhile, this one gives the name up and
// serves on with the connections it has.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel/election_unix.h"
#include "channel/ipcpath_unix.h"
#include "channel/protocol_unix.h"
#include "runtime/dirwatch_unix.h"
#include "runtime/eventloop.h"
#include "runtime/unique_fd_unix.h"

namespace channel {

class ServerFiles {
 public:
  using Clock = std::chrono::steady_clock;  // the one of runtime::LoopTimer

  struct Events {
    // A socket bound anew at the path listens from now on.
    std::function<void(runtime::UniqueFd listener)> newListener;
    // A retry has been set or dropped: NextDue may tell another time.
    std::function<void()> dueChanged;
  };

  ServerFiles(runtime::EventLoop* loop, std::string transportName, Events events);
  ServerFiles(const ServerFiles&) = delete;
  ServerFiles& operator=(const ServerFiles&) = delete;

  // Starting takes three steps, so that the server can fail between them
  // and the files go with the failure.
  enum class Taken { Yes, NameHeld, Failed };
  // Finds the paths, takes the name's lock and removes a stale socket file.
  // On Failed, cause says why, and nothing is left behind.
  Taken TakeName(std::string* cause);
  // After TakeName: removes the lock file and lets the lock go.
  void GiveUpLock();
  // After TakeName: the listener bound at the socket path; invalid on
  // failure, with cause saying why.
  runtime::UniqueFd Bind(std::string* cause);
  // Once listening: watches the directory of the files.
  void StartWatching();

  // Stopping: the directory goes unwatched, then each file is removed while
  // it is still this server's (after a take-over it is another server's).
  void StopWatching();
  void RemoveSocket();
  void RemoveLock();

  // The next retry of putting the files back; nothing when none is set.
  std::optional<Clock::time_point> NextDue() const { return FRetryAt; }
  void OnDue(Clock::time_point now);

  // For waits outside the loop: the watch's descriptor (-1 when nothing is
  // watched), and what the loop would call when it is readable.
  int WatchedFd() const;
  void OnWatchReadable();

 private:
  bool NamesOwnSocket(const std::string& path) const { return FileAt(path) == std::optional<FileId>(FSocketFile); }
  bool NamesHeldLock(const std::string& path) const { return NamesLockedFile(path, FLock); }
  void Reestablish();
  void WatchDirectory();
  void GiveUpName();
  void RetryLater();

  runtime::EventLoop* FLoop;
  std::string FTransportName;
  Events FEvents;
  ServerPaths FPaths;
  sockaddr_un FAddress{};  // of the socket path
  runtime::UniqueFd FLock;
  FileId FSocketFile;  // the file the listener is bound to
  std::unique_ptr<runtime::DirectoryWatch> FDirectoryWatch;
  bool FKeepName = true;                      // false once another server has taken the name
  std::optional<Clock::time_point> FRetryAt;  // of re-establishing the files
  Clock::duration FRetryDelay;
};

}  // namespace channel
