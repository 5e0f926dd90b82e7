#include "runtime/dirwatch_unix.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/eintr_unix.h"

namespace runtime {
namespace {

// Everything that can make a name stop naming the file it named, and what
// happens to the directory itself.
constexpr std::uint32_t kEntryEvents = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_ATTRIB;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

}  // namespace

DirectoryWatch::DirectoryWatch(EventLoop* loop, std::function<void()> onChange)
    : FLoop(loop), FLoopLifetime(loop->Lifetime()), FOnChange(std::move(onChange)) {}

DirectoryWatch::~DirectoryWatch() { StopWatching(); }

bool DirectoryWatch::Watch(const std::string& directory, std::vector<std::string> names) {
  if (!FFd) FFd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!FFd) return false;
  int wd = ::inotify_add_watch(FFd.Get(), directory.c_str(), kEntryEvents | kSelfEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  // A directory renamed away and made anew is another one: the old one's
  // events no longer matter.
  if (FDirectory >= 0 && FDirectory != wd) ::inotify_rm_watch(FFd.Get(), FDirectory);
  FDirectory = wd;
  FNames = std::move(names);
  if (!FWatch) FWatch = FLoop->Watch(FFd.Get(), [this] { OnReadable(); });
  return true;
}

void DirectoryWatch::Stop() {
  StopWatching();
  FFd.Reset();
  FDirectory = -1;
  FNames.clear();
}

// A watch that outlives its loop has nothing to unwatch.
void DirectoryWatch::StopWatching() {
  if (FWatch && !FLoopLifetime.expired()) FLoop->Unwatch(FWatch);
  FWatch = 0;
}

void DirectoryWatch::OnReadable() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool changed = false;
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(FFd.Get(), buffer, sizeof buffer); });
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: any of them may have been ours
      } else if (event->wd != FDirectory) {
        continue;
      } else if (event->len == 0) {
        changed = true;  // the directory itself (IN_IGNORED too: its watch is gone)
        if (event->mask & IN_IGNORED) FDirectory = -1;
      } else {
        const std::string name(event->name);  // padded with NULs up to len
        if (std::find(FNames.begin(), FNames.end(), name) != FNames.end()) changed = true;
      }
    }
  }
  if (changed) FOnChange();
}

}  // namespace runtime
