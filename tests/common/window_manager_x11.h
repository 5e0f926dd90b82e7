// An X11 window manager on the test's display, and what the desktop_x11
// helper (tests/programs) says of the display, for the tests that watch a
// window come to the front.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/text.h"

namespace testing_support {

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// What desktop_x11 says of the display.
inline std::string Desktop(const std::string& command) {
  return Trimmed(RunCommand(HelpersDir() + "/desktop_x11 " + command + " 2>/dev/null"));
}

// Which window manager, and how it runs.
struct WindowManagerProgram {
  std::string program;  // as installed
  std::vector<std::string> args;
  std::string calls;                 // itself, in _NET_WM_NAME of its check window
  std::vector<std::string> wrapper;  // what the program runs inside, as installed
};

// A window manager on the test's display, in a session of its own: it and
// whatever it starts end with the object, also when the test fails, since
// the display's later tests run without one.
class WindowManager {
 public:
  WindowManager(const WindowManagerProgram& manager, const std::string& home) : FCalls(manager.calls) {
    const std::string path = Trimmed(RunCommand("command -v " + manager.program));
    if (path.empty()) return;
    std::vector<std::string> args;
    for (const std::string& part : manager.wrapper) {
      const std::string found = Trimmed(RunCommand("command -v " + part));
      args.push_back(found.empty() ? part : found);
    }
    FRootProperties = SplitLines(Desktop("root-properties"));
    args.push_back(path);
    args.insert(args.end(), manager.args.begin(), manager.args.end());
    FProcess = std::make_unique<ChildProcess>(
        "/usr/bin/setsid", args,
        std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home,
                                 "GSETTINGS_BACKEND=memory", "DBUS_SESSION_BUS_ADDRESS=", "DESKTOP_STARTUP_ID="});
  }

  ~WindowManager() {
    if (!FProcess) return;
    kill(-FProcess->Pid(), SIGTERM);
    if (!FProcess->Wait(std::chrono::seconds(10))) kill(-FProcess->Pid(), SIGKILL);
    FProcess->Wait(std::chrono::seconds(10));
    // The root window's properties it set would tell the display's later
    // tests of a window manager that is gone.
    std::string left;
    for (const std::string& name : SplitLines(Desktop("root-properties")))
      if (std::find(FRootProperties.begin(), FRootProperties.end(), name) == FRootProperties.end()) left += " " + name;
    if (!left.empty()) Desktop("delete-root-properties" + left);
  }

  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Installed() const { return FProcess != nullptr; }
  // Whether it manages the display: its check window is up and named, and
  // it takes new windows.
  bool Manages() {
    if (!FProcess || !WaitUntil([&] { return Desktop("wm") == FCalls || !FProcess->Running(); })) return false;
    int probe = -1;
    RunCommand(HelpersDir() + "/desktop_x11 probe", &probe);
    return probe == 0 && FProcess->Running();
  }
  std::string Stderr() const { return FProcess ? FProcess->Stderr() : ""; }

 private:
  std::string FCalls;
  std::vector<std::string> FRootProperties;  // before it started
  std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace testing_support
