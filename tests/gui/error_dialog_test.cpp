// Start-up failures as a user meets them: a real process, a real dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string Probe() { return HelpersDir() + "/gui_probe"; }

TEST(StartUpError, ShowsADialogCaptionedWithTheTitleThenExitsNonZero) {
  ASSERT_TRUE(HasDisplay()) << "this test needs an X display (scripts/test starts Xvfb)";
  ChildProcess probe(Probe(), {"load-error"});
  std::vector<std::string> windows;
  // The predicate stores the result of each poll in windows, so once it succeeds windows[0] is the
  // id that the commands below use. Asking for exactly one window also rules out a main form
  // beside the dialog.
  ASSERT_TRUE(WaitUntil([&] { return (windows = VisibleWindowsOfPid(probe.Pid())).size() == 1; })) << probe.Stderr();
  EXPECT_EQ(RunCommand("xdotool getwindowname " + windows[0]), "gui_probe\n");
  EXPECT_TRUE(probe.Running()) << "the dialog waits for the user";
  // Dismissed through its close control, as a user may do.
  int status = -1;
  // status starts at -1, so the zero expected below has to come from the command.
  RunCommand(HelpersDir() + "/xclose " + windows[0], &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(probe.Wait(15s), 1);
  EXPECT_THAT(probe.Stderr(), ::testing::HasSubstr("gui_probe: recorder second refuses to load"));
  EXPECT_THAT(probe.Stdout(), ::testing::Not(::testing::HasSubstr("not reached")));
}

TEST(StartUpError, WithoutADisplayTheErrorGoesToStderrAndTheExitCodeIsNonZero) {
  // Both variables are emptied, so the child finds neither an X nor a Wayland display. That it
  // exits within 15 s shows that nothing waits for a user.
  ChildProcess probe(Probe(), {"load-error"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(probe.Wait(15s), 1);
  EXPECT_THAT(probe.Stderr(), ::testing::HasSubstr("gui_probe: recorder second refuses to load"));
}

TEST(StartUpError, AnErrorInOnCreateIsShownAndStartUpGoesOn) {
  ChildProcess probe(Probe(), {"create-error"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  // Exit code 0, against 1 for load-error: a failure in OnCreate is reported but does not stop
  // start-up, and the form still becomes the main form.
  EXPECT_EQ(probe.Wait(15s), 0);
  EXPECT_THAT(probe.Stderr(), ::testing::HasSubstr("gui_probe: FormCreate failed"));
  EXPECT_EQ(probe.Stdout(), "created, main form set\n");
}

}  // namespace
