// The Unix platform layer. Until a window is needed the application runs on a
// small poll() loop over the watched descriptors; the Qt toolkit module is
// loaded (dlopen, found beside the program) only when a window is shown or an
// error dialog is needed, and then takes over the loop and every watch.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "gui/platform.h"
#include "gui/toolkit_unix.h"
#include "rtl/eventloop_unix.h"
#include "rtl/exception.h"
#include "rtl/looperror.h"

extern "C" const char* uniqueinstance_layout_resource(const char* className, unsigned long* size);

namespace gui::platform {
namespace {

// The module is looked up along the program's own library search path (its
// run path names the program's directory), walked here explicitly: a
// dlopen() by bare name would follow the search path of whichever library
// intercepts the call, such as a sanitizer runtime.
void* LoadToolkitModule() {
  std::vector<std::string> dirs;
  if (void* self = dlopen(nullptr, RTLD_NOW)) {
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
      std::vector<char> buffer(size.dls_size);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i) dirs.emplace_back(info->dls_serpath[i].dls_name);
    }
    dlclose(self);
  }
  std::string firstError;
  for (const std::string& dir : dirs) {
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" UNIQUEINSTANCE_TOOLKIT_MODULE;
    if (access(path.c_str(), R_OK) != 0) continue;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    if (firstError.empty()) firstError = dlerror();
  }
  if (void* module = dlopen(UNIQUEINSTANCE_TOOLKIT_MODULE, RTLD_NOW | RTLD_LOCAL)) return module;
  if (firstError.empty()) firstError = dlerror();
  throw rtl::Exception("Cannot load the window toolkit module: " + firstError);
}


class UnixLoop : public rtl::EventLoop, public ToolkitHost {
 public:
  WatchId WatchReadable(int fd, std::function<void()> onReadable) override {
    int id = ++FLastId;
    FWatches[id] = Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
    if (FToolkit) FToolkit->AddWatch(id, fd);
    return id;
  }

  void Unwatch(WatchId id) override {
    if (FWatches.erase(id) && FToolkit) FToolkit->RemoveWatch(id);
  }

  void DispatchWatch(int id) override {
    auto it = FWatches.find(id);
    if (it == FWatches.end()) return;
    auto callback = it->second.callback;  // survives an Unwatch from inside
    Invoke(*callback);
  }

  void Invoke(const std::function<void()>& callback) noexcept override {
    try {
      callback();
    } catch (...) {
      rtl::ReportLoopError(std::current_exception());
    }
  }

  void ProcessPending() {
    if (FToolkit)
      FToolkit->ProcessPending();
    else
      Poll(0);
    rtl::RethrowLoopError();
  }

  void WaitMessage() {
    if (FToolkit) {
      FToolkit->WaitMessage();
      rtl::RethrowLoopError();
    } else {
      Poll(-1, /*dispatch=*/false);
    }
  }

  UnixToolkit& Toolkit() {
    if (FToolkit) return *FToolkit;
    if (!DisplayAvailable())
      throw rtl::Exception("No display: set DISPLAY (or WAYLAND_DISPLAY) to show windows");
    if (!FModule) FModule = LoadToolkitModule();
    auto create = reinterpret_cast<ToolkitCreateFn>(dlsym(FModule, "uniqueinstance_toolkit_create"));
    if (!create) throw rtl::Exception("The window toolkit module has no entry point");
    std::string error;
    UnixToolkit* toolkit = create(this, &error);
    if (!toolkit) throw rtl::Exception("Cannot start the window toolkit: " + error);
    FToolkit.reset(toolkit);
    for (auto& [id, watch] : FWatches) FToolkit->AddWatch(id, watch.fd);
    return *FToolkit;
  }

  bool ToolkitLoaded() const { return FToolkit != nullptr; }

  void Shutdown() {
    FToolkit.reset();
    FWatches.clear();
    // The module stays mapped: Qt registers exit-time clean-up of its own.
  }

 private:
  struct Watch {
    int fd;
    std::shared_ptr<std::function<void()>> callback;
  };

  void Poll(int timeoutMs, bool dispatch = true) {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (auto& [id, watch] : FWatches) {
      fds.push_back(pollfd{watch.fd, POLLIN, 0});
      ids.push_back(id);
    }
    int n;
    do {
      n = poll(fds.data(), fds.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || !dispatch) return;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) DispatchWatch(ids[i]);
  }


  int FLastId = 0;
  std::map<int, Watch> FWatches;
  void* FModule = nullptr;
  std::unique_ptr<UnixToolkit> FToolkit;
};

UnixLoop* gLoop = nullptr;

UnixLoop& Loop() {
  if (!gLoop) Startup();
  return *gLoop;
}

// Every connection a program's channel server holds takes a descriptor,
// and the usual soft limit of 1,024 is soon reached by peers that keep
// connections open. The soft limit goes up to the hard one at start: the
// loop waits with poll(), which has no ceiling on descriptor numbers.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void Startup() {
  if (gLoop) return;
  RaiseDescriptorLimit();
  gLoop = new UnixLoop;
  rtl::SetCurrentEventLoop(gLoop);
}

void Shutdown() {
  if (!gLoop) return;
  gLoop->Shutdown();
  rtl::SetCurrentEventLoop(nullptr);
  delete gLoop;
  gLoop = nullptr;
}

void ProcessPending() { Loop().ProcessPending(); }
void WaitMessage() { Loop().WaitMessage(); }
WidgetSet& Toolkit() { return Loop().Toolkit(); }
bool ToolkitLoaded() { return gLoop && gLoop->ToolkitLoaded(); }

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::optional<std::string> FindLayoutResource(const std::string& className) {
  unsigned long size = 0;
  const char* data = uniqueinstance_layout_resource(className.c_str(), &size);
  if (!data) return std::nullopt;
  return std::string(data, size);
}

}  // namespace gui::platform
