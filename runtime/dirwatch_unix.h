// Tells, through the application's event loop, when a directory or some of
// the files in it change: removed, renamed, replaced or given other
// attributes. An inotify descriptor watched by the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/eventloop.h"
#include "runtime/unique_fd_unix.h"

namespace runtime {

class DirectoryWatch {
 public:
  DirectoryWatch(EventLoop* loop, std::function<void()> onChange);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Watches directory (instead of what was watched before) for changes to
  // itself or to the entries called one of names; false when it cannot be
  // watched (errno tells why). Changes come in as one call of onChange per
  // batch.
  bool Watch(const std::string& directory, std::vector<std::string> names);
  void Stop();
  bool Watching() const { return FWatch != 0; }

  // For waits outside the loop: the descriptor that turns readable on a
  // change, and what the loop would call then.
  int Fd() const { return FFd.Get(); }
  void OnReadable();

 private:
  void StopWatching();

  EventLoop* FLoop;
  std::weak_ptr<const void> FLoopLifetime;
  std::function<void()> FOnChange;
  UniqueFd FFd;
  int FDirectory = -1;  // the inotify watch of the directory
  std::vector<std::string> FNames;
  WatchId FWatch = 0;
};

}  // namespace runtime
