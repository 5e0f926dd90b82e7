// The program as a user starts it: a real process with a real window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/common/process.h"
#include "tests/common/text.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string Demo() { return AppDir() + "/uniqueinstance-demo"; }

class DemoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)"; }

  // Starts the program in a private runtime directory of its own, so that
  // it meets no other instance, and waits for its window.
  std::unique_ptr<ChildProcess> StartWithWindow(const std::vector<std::string>& params,
                                                const std::vector<std::string>& env = {}) {
    auto child = std::make_unique<ChildProcess>(Demo(), params, Env(env));
    EXPECT_TRUE(WaitUntil([&] { return VisibleWindowsOfPid(child->Pid()).size() == 1; })) << child->Stderr();
    return child;
  }

  std::vector<std::string> Env(std::vector<std::string> env) const {
    env.push_back("XDG_RUNTIME_DIR=" + FRuntime.Path());
    return env;
  }

  TempDir FRuntime;
};

TEST_F(DemoProcessTest, ShowsOneWindowCaptionedForm1AtItsLayoutPosition) {
  auto demo = StartWithWindow({"a", "", "b c"});
  auto windows = VisibleWindowsOfPid(demo->Pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(RunCommand("xdotool getwindowname " + windows[0]), "Form1\n");
  std::string geometry = RunCommand("xdotool getwindowgeometry " + windows[0]);
  EXPECT_THAT(geometry, ::testing::HasSubstr("Geometry: 320x240"));
}

TEST_F(DemoProcessTest, TheCloseButtonEndsTheProgramWithExitCode0) {
  auto demo = StartWithWindow({"x"});
  ASSERT_EQ(VisibleWindowsOfPid(demo->Pid()).size(), 1u);
  std::string id = VisibleWindowsOfPid(demo->Pid())[0];
  // Close sits at 103,180 (75x25) in the client area.
  RunCommand("xdotool mousemove --window " + id + " 140 192 click 1");
  EXPECT_EQ(demo->Wait(15s), 0) << demo->Stderr();
}

TEST_F(DemoProcessTest, TheWindowsCloseControlEndsTheProgramWithExitCode0) {
  auto demo = StartWithWindow({});
  ASSERT_EQ(VisibleWindowsOfPid(demo->Pid()).size(), 1u);
  std::string id = VisibleWindowsOfPid(demo->Pid())[0];
  int status = -1;
  RunCommand(HelpersDir() + "/xclose " + id, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(demo->Wait(15s), 0) << demo->Stderr();
}

// The window manager shows the program's icon for its window: each size
// that the program's icon file holds.
TEST_F(DemoProcessTest, TheWindowCarriesTheProgramsIcon) {
  auto demo = StartWithWindow({});
  auto windows = VisibleWindowsOfPid(demo->Pid());
  ASSERT_EQ(windows.size(), 1u);
  const std::string icon = RunCommand("xprop -id " + windows[0] + " _NET_WM_ICON");
  std::vector<std::string> sizes;
  for (const std::string& line : SplitLines(icon))
    if (const std::size_t at = line.find("Icon ("); at != std::string::npos)
      sizes.push_back(line.substr(at + 6, line.find(')', at) - at - 6));
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::string>{"16 x 16", "32 x 32", "48 x 48"})) << icon;
}

// A launcher that announces a start (the desktop entry's StartupNotify)
// shows it as busy until the startup sequence is completed: the first
// start completes its own when its window shows; a later start shows no
// window, and the running instance completes the later start's sequence.
TEST_F(DemoProcessTest, TheStartupSequenceOfEveryStartIsCompleted) {
  ChildProcess watch(HelpersDir() + "/desktop_x11", {"startup-watch"});
  ASSERT_TRUE(watch.WaitForOutput("ready\n")) << watch.Stderr();
  const auto launcherId = [](const std::string& name) {
    std::string time = RunCommand(HelpersDir() + "/desktop_x11 time");
    if (!time.empty() && time.back() == '\n') time.pop_back();
    return "uitest-" + name + "_TIME" + time;
  };

  const std::string firstId = launcherId("first");
  auto first = StartWithWindow({"a"}, {"DESKTOP_STARTUP_ID=" + firstId});
  EXPECT_TRUE(watch.WaitForOutput("remove: ID=" + firstId + "\n")) << "startup messages: " << watch.Stdout();

  const std::string laterId = launcherId("later");
  ChildProcess later(Demo(), {"b"}, Env({"DESKTOP_STARTUP_ID=" + laterId}));
  ASSERT_EQ(later.Wait(15s), 0) << later.Stderr();
  EXPECT_TRUE(watch.WaitForOutput("remove: ID=" + laterId + "\n")) << "startup messages: " << watch.Stdout();
  EXPECT_TRUE(first->Running());
}

TEST(DemoWithoutDisplay, SaysSoClearlyAndExitsNonZero) {
  TempDir runtime;
  ChildProcess demo(Demo(), {"a"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.Path()});
  auto code = demo.Wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_THAT(demo.Stderr(), ::testing::HasSubstr("No display"));
}

}  // namespace
