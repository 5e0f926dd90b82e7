// The Unix platform layer. Until a window is needed the application runs on
// the program's own poll() loop (runtime/pollloop_unix.h); the Qt module is
// loaded (dlopen, found from the program's folder) only when a window is shown or
// an error dialog is needed, and its loop back end then takes over every
// watch (gui/module_unix.h).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/layoutresource.h"
#include "gui/module_unix.h"
#include "gui/platform.h"
#include "runtime/desktop_unix.h"
#include "runtime/exception.h"
#include "runtime/pollloop_unix.h"

namespace gui {
namespace {

// The folder the program is in, from the kernel's record of the executable
// (argv[0] may name anything); empty when it cannot be read.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string_view program(path, static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(program.substr(0, slash));
}

// The folders the module is looked for in, in this order:
//   - where an installed program's module is, named from the program's
//     folder (UI_MODULE_DIR_FROM_PROGRAM, the install layout's bin/ to the
//     module's folder), so that a tree works from any prefix and after it
//     has been moved;
//   - the program's folder, where the build tree keeps the two together;
//   - the program's library search path: a program built against the
//     installed library names the installed module's folder in its run
//     path (cmake/Install.cmake). It is walked here rather than left to a
//     dlopen() by bare name, which would follow the search path of whichever
//     library intercepts the call, such as a sanitizer run-time.
// The program itself carries no run path for the module: a run path applies
// to every library the loader looks up, the C library too, and a later start
// (which never loads the module) would pay for the look-ups in each start.
std::vector<std::string> ModuleFolders() {
  std::vector<std::string> dirs;
  if (const std::string program = ProgramFolder(); !program.empty()) {
    dirs.push_back(program + "/" UI_MODULE_DIR_FROM_PROGRAM);
    dirs.push_back(program);
  }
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
  return dirs;
}

void* LoadWidgetModule() {
  std::string firstError;
  for (const std::string& dir : ModuleFolders()) {
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" UNIQUEINSTANCE_WIDGET_MODULE;
    if (access(path.c_str(), R_OK) != 0) continue;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    if (firstError.empty()) firstError = dlerror();
  }
  if (void* module = dlopen(UNIQUEINSTANCE_WIDGET_MODULE, RTLD_NOW | RTLD_LOCAL)) return module;
  if (firstError.empty()) firstError = dlerror();
  throw runtime::Exception("Cannot load the Qt module: " + firstError);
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

// The process's loop with its two back ends, the program's and, once
// loaded, the module's.
struct UnixPlatform {
  UnixPlatform() : pollLoop(loop) { loop.HandOver(pollLoop); }

  runtime::EventLoop loop;
  runtime::PollLoop pollLoop;
  void* moduleLibrary = nullptr;  // stays mapped: Qt registers exit-time clean-up of its own
  std::unique_ptr<WidgetModule> module;
};

UnixPlatform* gPlatform = nullptr;

UnixPlatform& Platform() {
  if (!gPlatform) platform::Startup();
  return *gPlatform;
}

}  // namespace

std::optional<std::string> FindLayoutResource(const std::string& className) {
  unsigned long size = 0;
  const char* data = uniqueinstance_layout_resource(className.c_str(), &size);
  if (!data) return std::nullopt;
  return std::string(data, size);
}

namespace platform {

void Startup() {
  if (gPlatform) return;
  RaiseDescriptorLimit();
  gPlatform = new UnixPlatform;
  runtime::SetCurrentEventLoop(&gPlatform->loop);
}

void Shutdown() {
  if (!gPlatform) return;
  runtime::SetCurrentEventLoop(nullptr);
  // The program's own back end runs the loop again while the module's
  // widgets and loop go.
  gPlatform->loop.HandOver(gPlatform->pollLoop);
  gPlatform->module.reset();
  delete gPlatform;
  gPlatform = nullptr;
}

runtime::EventLoop& Loop() { return Platform().loop; }

WidgetSet& GetWidgetSet() {
  UnixPlatform& state = Platform();
  if (state.module) return state.module->Widgets();
  if (!DisplayAvailable()) throw runtime::Exception("No display: set DISPLAY (or WAYLAND_DISPLAY) to show windows");
  if (!state.moduleLibrary) state.moduleLibrary = LoadWidgetModule();
  auto create = reinterpret_cast<WidgetModuleCreateFn>(dlsym(state.moduleLibrary, UNIQUEINSTANCE_WIDGET_MODULE_ENTRY));
  if (!create) throw runtime::Exception("The Qt module has no entry point");
  const ModuleAbi abi = ThisModuleAbi();
  char error[512] = "";
  WidgetModule* module = create(&abi, &state.loop, error, sizeof error);
  if (!module) throw runtime::Exception(std::string("Cannot start the Qt module: ") + error);
  state.module.reset(module);
  state.loop.HandOver(module->LoopBackEnd());
  return module->Widgets();
}

bool WidgetSetLoaded() { return gPlatform && gPlatform->module; }

bool DisplayAvailable() { return runtime::CurrentDesktop().system != runtime::WindowSystem::None; }

ActivationToken LauncherActivation() {
  ActivationToken token;
  const auto take = [](const char* name, std::string& into) {
    const char* value = std::getenv(name);
    if (value && IsActivationText(value)) into = value;
  };
  take("DESKTOP_STARTUP_ID", token.startupId);
  take("XDG_ACTIVATION_TOKEN", token.xdgActivationToken);
  return token;
}

}  // namespace platform
}  // namespace gui
