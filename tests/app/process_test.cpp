// The program as a user starts it: a real process with a real window.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string Demo() { return AppDir() + "/uniqueinstance-demo"; }

class DemoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)"; }

  // Starts the program in a private runtime directory of its own, so that
  // it meets no other instance, and waits for its window.
  std::unique_ptr<ChildProcess> StartWithWindow(const std::vector<std::string>& params) {
    auto child = std::make_unique<ChildProcess>(Demo(), params, std::vector<std::string>{"XDG_RUNTIME_DIR=" + FRuntime.Path()});
    EXPECT_TRUE(WaitUntil([&] { return VisibleWindowsOfPid(child->Pid()).size() == 1; }))
        << child->Stderr();
    return child;
  }

  TempDir FRuntime;
};

TEST_F(DemoProcessTest, ShowsOneWindowCaptionedForm1AtItsLayoutPosition) {
  auto demo = StartWithWindow({"a", "", "b c"});
  auto windows = VisibleWindowsOfPid(demo->Pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(RunCommand("xdotool getwindowname " + windows[0]), "Form1\n");
  std::string geometry = RunCommand("xdotool getwindowgeometry " + windows[0]);
  EXPECT_NE(geometry.find("Geometry: 320x240"), std::string::npos) << geometry;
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

TEST(DemoWithoutDisplay, SaysSoClearlyAndExitsNonZero) {
  TempDir runtime;
  ChildProcess demo(Demo(), {"a"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + runtime.Path()});
  auto code = demo.Wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_NE(demo.Stderr().find("No display"), std::string::npos) << demo.Stderr();
}

}  // namespace
