// A test on the X display under a window manager of its own, for the
// tests that watch a window come to the front: the managers they run, the
// later start that hands over, and the user who works in another window
// (the desktop_x11 helper's, tests/programs).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/display.h"
#include "tests/common/process.h"
#include "tests/common/text.h"
#include "tests/common/window_manager_x11.h"

namespace testing_support {

inline const WindowManagerProgram kMetacity{"metacity", {"--replace", "--sm-disable"}, "Metacity", {}};
inline const WindowManagerProgram kOpenbox{"openbox", {"--replace"}, "Openbox", {}};
// mutter and KWin own their interfaces on a session bus: one of their own.
inline const WindowManagerProgram kMutter{
    "mutter", {"--x11", "--replace", "--sm-disable"}, "Mutter", {"dbus-run-session", "--"}};
inline const WindowManagerProgram kKWin{"kwin_x11", {"--replace"}, "KWin", {"dbus-run-session", "--"}};
// xfwm4 reads its settings through its settings daemon, on the bus.
inline const WindowManagerProgram kXfwm4{"xfwm4", {"--replace"}, "Xfwm4", {"dbus-run-session", "--"}};

// How long a window manager takes at most to act on a request it grants.
inline constexpr std::chrono::seconds kManagerActs{1};

inline std::string TopOfStacking() {
  std::vector<std::string> windows = SplitLines(Desktop("stacking"));
  return windows.empty() ? "" : windows.back();
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The fixture: a runtime directory for the instances, and the window
// manager, which a test starts in its SetUp.
class DesktopX11Test : public ::testing::Test {
 protected:
  using Args = std::vector<std::string>;

  DesktopX11Test() {
    chmod(FRuntime.Path().c_str(), 0700);
    chmod(FManagerHome.Path().c_str(), 0700);
  }

  // A fatal failure when there is no display, or the manager is not
  // installed or does not manage the display.
  void StartManager(const WindowManagerProgram& manager) {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    FManager = std::make_unique<WindowManager>(manager, FManagerHome.Path());
    ASSERT_TRUE(FManager->Installed()) << manager.program << " is not installed (scripts/test installs it)";
    ASSERT_TRUE(FManager->Manages()) << manager.program << " does not manage the display: " << FManager->Stderr();
  }

  // The program that keeps the instance, started as from a shell, or with
  // the id a launcher gives.
  virtual std::unique_ptr<ChildProcess> Start(const Args& args, const std::string& startupId = "") = 0;

  void Forward(const Args& args, const std::string& startupId = "") {
    auto later = Start(args, startupId);
    ASSERT_EQ(later->Wait(std::chrono::seconds(15)), 0) << later->Stderr();
  }

  // The window the user works in beside the program's, once the manager
  // has shown it (a click before then is lost); empty if it never does.
  static std::string OtherWindow(ChildProcess& other) {
    if (!WaitUntil([&] { return !other.Stdout().empty(); })) return "";
    const std::string id = SplitLines(other.Stdout())[0];
    return WaitUntil([&] { return Desktop("state " + id) == "normal"; }) ? id : "";
  }

  // The user clicks into the other window, which takes the focus, and goes
  // on working there: a further click, later than anything the focus change
  // told other programs.
  static void UserWorksIn(ChildProcess& other, const std::string& window) {
    std::size_t inputs = Count(other.Stdout(), "input ");
    RunCommand("xdotool mousemove --window " + window + " 100 100 click 1");
    ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == window; }))
        << "the other window did not take the focus; active: " << Desktop("active");
    // Now and then, on a loaded machine, mutter keeps the click that
    // focused the window to itself; the user then clicks once more.
    const auto clicked = [&] { return Count(other.Stdout(), "input ") > inputs; };
    for (int retry = 0; retry < 2 && !WaitUntil(clicked, std::chrono::seconds(5)); ++retry)
      RunCommand("xdotool mousemove --window " + window + " 100 100 click 1");
    ASSERT_TRUE(WaitUntil(clicked)) << other.Stdout();
    inputs = Count(other.Stdout(), "input ");
    RunCommand("xdotool mousemove --window " + window + " 120 120 click 1");
    ASSERT_TRUE(WaitUntil([&] { return Count(other.Stdout(), "input ") == inputs + 1; })) << other.Stdout();
    ASSERT_EQ(Desktop("active"), window);
  }

  // The user minimises the window; the manager takes the focus away from
  // it (mutter a while later).
  static void Minimise(const std::string& window) {
    RunCommand("xdotool windowminimize " + window);
    ASSERT_TRUE(WaitUntil([&] { return Desktop("state " + window) == "iconic"; })) << Desktop("state " + window);
    ASSERT_TRUE(WaitUntil([&] { return Desktop("active") != window; })) << Desktop("active");
  }

  // The window is still minimised and not active, judged once a restored
  // or activated window would have shown.
  static void ExpectStillMinimised(const std::string& window) {
    WaitUntil([&] { return Desktop("state " + window) != "iconic" || Desktop("active") == window; }, kManagerActs);
    EXPECT_EQ(Desktop("state " + window), "iconic");
    EXPECT_NE(Desktop("active"), window);
  }

  TempDir FRuntime, FManagerHome;
  std::unique_ptr<WindowManager> FManager;
};

}  // namespace testing_support
