// A GTK window on the guard comes to the front under real X11 window
// managers through guard/gtk.h (uniqueinstance::Present), driven through
// the GTK example (examples/gtk, built here with GTK 4 and with GTK 3): the
// user works in another window, and a later start hands over.
//   - A start from a launcher, with a fresh startup id: the window comes to
//     the front, a key the user types lands in it, and the launcher's
//     startup sequence is completed.
//   - A start from a shell, with no id: the same, with the X server's time
//     of the request (GTK's own present sends the last time GDK saw, which
//     a manager that prevents focus stealing refuses).
//   - A start whose launch the user has moved on from (a click in the
//     other window after the time in its id): where the manager judges a
//     request by its time, the window stays behind and the user's keys go
//     on landing where the user put them; its startup sequence is
//     completed all the same.
//   - A minimised window stays minimised.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/desktop_x11.h"
#include "tests/common/process.h"
#include "tests/common/shell.h"
#include "tests/common/text.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

struct Case {
  const char* name;  // of the test case
  WindowManagerProgram manager;
  // Refuses an application's request older than the user's latest action
  // (openbox grants every one).
  bool honoursTimes;
  const char* program;  // the GTK example, built with GTK 4 or GTK 3
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"metacity_gtk4", kMetacity, true, "gtk4_example"}, {"metacity_gtk3", kMetacity, true, "gtk3_example"},
    {"mutter_gtk4", kMutter, true, "gtk4_example"},     {"kwin_gtk4", kKWin, true, "gtk4_example"},
    {"openbox_gtk4", kOpenbox, false, "gtk4_example"},  {"openbox_gtk3", kOpenbox, false, "gtk3_example"},
};

// The top-level window that has the X input focus (GTK keeps it in a child
// of its window).
std::string InputFocus() { return Trimmed(RunCommand("xdotool getwindowfocus 2>/dev/null")); }

Lines Listing(const Args& args) {
  Lines lines{"listing " + std::to_string(args.size())};
  for (const std::string& arg : args) lines.push_back("item: " + arg);
  return lines;
}

bool EndsWithListing(const std::string& out, const Args& args) {
  const Lines lines = SplitLines(out), listing = Listing(args);
  return lines.size() >= listing.size() && std::equal(listing.rbegin(), listing.rend(), lines.rbegin());
}

// Whether the startup messages hold the one that completes the start id;
// GTK quotes the value, which the message's format allows.
bool StartupCompleted(const std::string& messages, const std::string& id) {
  return messages.find("remove: ID=" + id + "\n") != std::string::npos ||
         messages.find("remove: ID=\"" + id + "\"\n") != std::string::npos;
}

class GtkFrontX11Test : public DesktopX11Test, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { StartManager(GetParam().manager); }

  // Started as from a shell, or with the id a launcher gives; on X11 only.
  std::unique_ptr<ChildProcess> Start(const Args& args, const std::string& startupId = "") override {
    return std::make_unique<ChildProcess>(HelpersDir() + "/" + GetParam().program, args,
                                          Args{"XDG_RUNTIME_DIR=" + FRuntime.Path(), "DESKTOP_STARTUP_ID=" + startupId,
                                               "XDG_ACTIVATION_TOKEN=", "WAYLAND_DISPLAY=", "GDK_BACKEND=x11",
                                               "DBUS_SESSION_BUS_ADDRESS=", "NO_AT_BRIDGE=1", "GTK_A11Y=none"});
  }
};

// How a later start is launched, and whether its window comes forward.
enum class Launch { Shell, Launcher, MovedOnFrom };
struct LaunchCase {
  const char* how;
  Launch launch;
  Args args;
};
const LaunchCase kLaunches[] = {
    {"from a launcher", Launch::Launcher, {"a", "b c"}},
    {"from a shell", Launch::Shell, {"d"}},
    {"from a launcher the user has moved on from", Launch::MovedOnFrom, {"late"}},
    // The window comes forward again after it stayed behind.
    {"from a shell after that", Launch::Shell, {"e", "f"}},
};

TEST_P(GtkFrontX11Test, ALaterStartBringsTheWindowForwardWithItsLaunchersTime) {
  const Args firstArgs{"one", "two"};
  auto first = Start(firstArgs);
  Lines ids;
  ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
  const std::string window = ids[0];
  EXPECT_EQ(VisibleWindowsNamed("GTK example"), ids);
  EXPECT_EQ(SplitLines(first->Stdout()), Listing(firstArgs));
  // The manager has taken the new window and given it the focus (mutter
  // does so a while after it shows the window).
  ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == window; })) << "active: " << Desktop("active");

  ChildProcess other(HelpersDir() + "/desktop_x11", {"window", "Other"});
  const std::string otherWindow = OtherWindow(other);
  ASSERT_FALSE(otherWindow.empty()) << other.Stderr();
  ChildProcess watch(HelpersDir() + "/desktop_x11", {"startup-watch"});
  ASSERT_TRUE(watch.WaitForOutput("ready\n")) << watch.Stderr();
  // Side by side, as a user places them: a click into the other window
  // lands there and not on the program's window above it (KWin places a
  // new window over the last).
  RunCommand("xdotool windowmove " + otherWindow + " 0 0");
  RunCommand("xdotool windowmove " + window + " 700 500");

  int launchNumber = 0;
  for (const LaunchCase& launch : kLaunches) {
    SCOPED_TRACE(launch.how);
    std::string id;
    // A stale id: the launch is older than the user's clicks that follow.
    if (launch.launch == Launch::MovedOnFrom)
      id = "gtk-test-launch-" + std::to_string(++launchNumber) + "_TIME" + Desktop("time");
    UserWorksIn(other, otherWindow);
    if (HasFatalFailure()) return;
    if (launch.launch == Launch::Launcher)
      id = "gtk-test-launch-" + std::to_string(++launchNumber) + "_TIME" + Desktop("time");
    Forward(launch.args, id);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitUntil([&] { return EndsWithListing(first->Stdout(), launch.args); })) << first->Stdout();
    if (!id.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return StartupCompleted(watch.Stdout(), id); }))
          << "startup messages: " << watch.Stdout();
    }

    const bool forward = launch.launch != Launch::MovedOnFrom || !GetParam().honoursTimes;
    const std::size_t inputs = Count(other.Stdout(), "input ");
    if (forward) {
      EXPECT_TRUE(WaitUntil([&] { return Desktop("active") == window && TopOfStacking() == window; }, 10s))
          << "the window " << window << " is not active and on top; active: " << Desktop("active")
          << ", stacking (bottom to top): " << Desktop("stacking") << "\n"
          << first->Stderr();
      EXPECT_TRUE(WaitUntil([&] { return InputFocus() == window; })) << "input focus: " << InputFocus();
    } else {
      // Judged once an activated window would have shown.
      WaitUntil([&] { return Desktop("active") == window; }, kManagerActs);
      EXPECT_EQ(Desktop("active"), otherWindow) << "stacking (bottom to top): " << Desktop("stacking");
    }
    // A key the user types lands in the window that came forward, or in
    // the one the user works in.
    RunCommand("xdotool key x");
    if (forward) {
      EXPECT_EQ(InputFocus(), window);
      EXPECT_FALSE(WaitUntil([&] { return Count(other.Stdout(), "input ") > inputs; }, 300ms))
          << "the key went to the window the user left";
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Count(other.Stdout(), "input ") == inputs + 1; }))
          << "the key did not reach the window the user works in; active: " << Desktop("active");
    }
  }
  EXPECT_TRUE(first->Running());
  MustRun(ShellQuote(HelpersDir() + "/xclose") + " " + window);
  EXPECT_EQ(first->Wait(15s), 0) << first->Stderr();
}

// A minimised window stays minimised (activating it would restore it), and
// the start its launcher announced is completed all the same.
TEST_P(GtkFrontX11Test, AMinimisedWindowStaysMinimised) {
  auto first = Start({"one"});
  Lines ids;
  ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
  const std::string window = ids[0];
  ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == window; })) << "active: " << Desktop("active");
  ChildProcess watch(HelpersDir() + "/desktop_x11", {"startup-watch"});
  ASSERT_TRUE(watch.WaitForOutput("ready\n")) << watch.Stderr();
  ASSERT_NO_FATAL_FAILURE(Minimise(window));

  const std::string id = "gtk-test-minimised_TIME" + Desktop("time");
  Forward({"two"}, id);
  EXPECT_TRUE(WaitUntil([&] { return EndsWithListing(first->Stdout(), {"two"}); })) << first->Stdout();
  EXPECT_TRUE(WaitUntil([&] { return StartupCompleted(watch.Stdout(), id); })) << watch.Stdout();
  ExpectStillMinimised(window);
  EXPECT_TRUE(first->Running());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, GtkFrontX11Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
