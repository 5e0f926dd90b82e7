// The running instance's window comes to the front under real X11 window
// managers when a later start hands over while the user works in another
// window: the program's, and the Qt example's (examples/qt), which calls
// the guard's uniqueinstance::Present as a program of its own would; both
// go by the same code (guard/qt/). Managers that prevent focus stealing (metacity, mutter) grant the
// request only when it carries the time of the user's action, the later
// start: the time in its launcher's startup id, or else the server's time
// when the request is made. A start whose launch the user has since moved
// on from (a click or key in another window after the time in its startup
// id) leaves the window behind: the user's keys go on landing where the
// user put them. A minimised window stays minimised.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/desktop_x11.h"
#include "tests/common/process.h"
#include "tests/common/text.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Which program keeps the instance, and how its window's listing is read.
struct ProgramCase {
  const char* name;  // of the test case
  std::string (*path)();
  // What the window lists after a start with params, and what it shows.
  Lines (*expected)(const Args& params);
  Lines (*listing)(ChildProcess& first, const std::string& window, const Args& params);
};

struct ManagerCase {
  const char* name;  // of the test case
  WindowManagerProgram manager;
  // Refuses an application's request older than the user's latest action
  // (openbox and xfwm4 grant every one).
  bool preventsFocusStealing;
  // A file of its settings, under its XDG_CONFIG_HOME, and its text.
  const char* settingsFile = nullptr;
  const char* settings = nullptr;
};

// xfwm4's "prevent focus stealing" (off by default), as its settings
// daemon reads it.
constexpr const char* kXfwm4SettingsFile = "xfce4/xfconf/xfce-perchannel-xml/xfwm4.xml";
constexpr const char* kXfwm4PreventFocusStealing = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
  </property>
</channel>
)";

void PrintTo(const ProgramCase& program, std::ostream* out) { *out << program.name; }
void PrintTo(const ManagerCase& manager, std::ostream* out) { *out << manager.name; }

const ManagerCase kManagers[] = {
    {"metacity", kMetacity, true},
    {"openbox", kOpenbox, false},
    {"mutter", kMutter, true},
    // KWin with its default focus stealing prevention, "low".
    {"kwin_x11", kKWin, true},
    {"xfwm4", kXfwm4, false},
    // It grants a request of any time even where it prevents focus
    // stealing: that judges new windows only.
    {"xfwm4_prevent_focus_stealing", kXfwm4, false, kXfwm4SettingsFile, kXfwm4PreventFocusStealing},
};

std::vector<ManagerCase> ManagersPreventingFocusStealing(bool prevent = true) {
  std::vector<ManagerCase> found;
  for (const ManagerCase& manager : kManagers)
    if (manager.preventsFocusStealing == prevent) found.push_back(manager);
  return found;
}

struct Launch {
  const char* how;
  // The launcher's startup id, as DESKTOP_STARTUP_ID: none, one that ends
  // in the time of the user's action, or one whose time is 0 (gtk-launch
  // gives "..._TIME0"), which is no time.
  enum class Id { None, Timed, TimeZero } id;
  Args params;
};

// The program's memo: the handler's lines.
Lines Listing(const Args& params) {
  Lines lines{"UniInstanceOtherInstance", "ParamCount: " + std::to_string(params.size())};
  for (std::size_t i = 0; i < params.size(); ++i)
    lines.push_back("Parameter " + std::to_string(i + 1) + "/" + std::to_string(params.size()) + ": \"" + params[i] +
                    "\"");
  return lines;
}

// The Qt example prints what its list shows each time it changes.
Lines ExampleListing(const Args& params) {
  Lines lines{"listing " + std::to_string(params.size())};
  for (const std::string& param : params) lines.push_back("item: " + param);
  return lines;
}

// Its latest listing, once one of as many items as expected is complete.
Lines ExampleLatestListing(ChildProcess& first, const std::string&, const Args& params) {
  Lines latest;
  WaitUntil([&] {
    const Lines lines = SplitLines(first.Stdout());
    const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const std::string& line) { return line.starts_with("listing "); });
    if (last == lines.rend()) return false;
    latest.assign(last.base() - 1, lines.end());
    return latest.size() == params.size() + 1;
  });
  return latest;
}

const ProgramCase kPrograms[] = {
    {"program", [] { return AppDir() + "/uniqueinstance-demo"; }, Listing,
     [](ChildProcess&, const std::string& window, const Args&) { return MemoLines(window); }},
    {"qt_example", [] { return HelpersDir() + "/uniqueinstance-qt-example"; }, ExampleListing, ExampleLatestListing},
};

using FrontCase = std::tuple<ProgramCase, ManagerCase>;

std::string CaseName(const ::testing::TestParamInfo<FrontCase>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class FrontX11Test : public DesktopX11Test, public ::testing::WithParamInterface<FrontCase> {
 protected:
  void SetUp() override {
    const ManagerCase& managerCase = std::get<1>(GetParam());
    if (managerCase.settingsFile) {
      const std::filesystem::path file = FManagerHome.Path() + "/config/" + managerCase.settingsFile;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << managerCase.settings;
    }
    StartManager(managerCase.manager);
  }

  // Started as from a shell, or with the id a launcher gives.
  std::unique_ptr<ChildProcess> Start(const Args& params, const std::string& startupId = "") override {
    return std::make_unique<ChildProcess>(Program().path(), params,
                                          Args{"XDG_RUNTIME_DIR=" + FRuntime.Path(), "DESKTOP_STARTUP_ID=" + startupId,
                                               "XDG_ACTIVATION_TOKEN=", "WAYLAND_DISPLAY="});
  }

  std::unique_ptr<ChildProcess> StartFirst(const Args& params, std::string* window) {
    auto first = Start(params);
    Lines ids;
    EXPECT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
    *window = ids.empty() ? "" : ids[0];
    // The manager has taken the new window and given it the focus (mutter
    // does so a while after it shows the window).
    EXPECT_TRUE(WaitUntil([&] { return !window->empty() && Desktop("active") == *window; }))
        << "active: " << Desktop("active");
    return first;
  }

  // The program's first window beside a window the user works in, with a
  // watch over the startup messages; a fatal failure when any is missing.
  struct Desk {
    std::unique_ptr<ChildProcess> first, other, watch;
    std::string window, otherWindow;
  };
  void SetUpDesk(Desk& desk) {
    desk.first = StartFirst({"x"}, &desk.window);
    ASSERT_FALSE(desk.window.empty());
    desk.other = std::make_unique<ChildProcess>(HelpersDir() + "/desktop_x11", Args{"window", "Other"});
    desk.otherWindow = OtherWindow(*desk.other);
    ASSERT_FALSE(desk.otherWindow.empty()) << desk.other->Stdout() << desk.other->Stderr();
    // Clear of the program's window, whose raise would otherwise catch the
    // user's clicks where some managers place the two.
    RunCommand("xdotool windowmove " + desk.otherWindow + " 700 560");
    ASSERT_TRUE(WaitUntil([&] {
      return RunCommand("xdotool getwindowgeometry " + desk.otherWindow).find("Position: 7") != std::string::npos;
    })) << RunCommand("xdotool getwindowgeometry " + desk.otherWindow);
    desk.watch = std::make_unique<ChildProcess>(HelpersDir() + "/desktop_x11", Args{"startup-watch"});
    ASSERT_TRUE(desk.watch->WaitForOutput("ready\n")) << desk.watch->Stderr();
  }

  const ProgramCase& Program() const { return std::get<0>(GetParam()); }
  // What the window lists, read from it, and what it should.
  Lines Listed(ChildProcess& first, const std::string& window, const Args& params) const {
    return Program().listing(first, window, params);
  }
  Lines Expected(const Args& params) const { return Program().expected(params); }
};

const Launch kLaunches[] = {
    {"from a shell", Launch::Id::None, {"a", "b"}},
    {"from a launcher", Launch::Id::Timed, {"c"}},
    {"from a launcher that gives no time", Launch::Id::TimeZero, {"d", "e", "f"}},
};

// The id a launcher gives its launchNumber-th start.
std::string LaunchId(const Launch& launch, int launchNumber) {
  if (launch.id == Launch::Id::None) return "";
  return "test-launch-" + std::to_string(launchNumber) + "_TIME" +
         (launch.id == Launch::Id::Timed ? Desktop("time") : std::string("0"));
}

TEST_P(FrontX11Test, ALaterStartBringsTheWindowBackFromTheWindowTheUserWorksIn) {
  Desk desk;
  SetUpDesk(desk);
  if (HasFatalFailure()) return;
  auto& first = desk.first;
  ChildProcess &other = *desk.other, &watch = *desk.watch;
  const std::string &window = desk.window, &otherWindow = desk.otherWindow;

  int launchNumber = 0;
  for (const Launch& launch : kLaunches) {
    SCOPED_TRACE(launch.how);
    UserWorksIn(other, otherWindow);
    if (HasFatalFailure()) return;
    const std::string id = LaunchId(launch, ++launchNumber);
    Forward(launch.params, id);

    EXPECT_TRUE(WaitUntil([&] { return Desktop("active") == window && TopOfStacking() == window; }, 10s))
        << "the program's window " << window << " is not active and on top; active: " << Desktop("active")
        << ", stacking (bottom to top): " << Desktop("stacking") << "\n"
        << first->Stderr();
    // Keys go to it: a key the user types now lands there, not in the
    // window the user worked in before.
    EXPECT_EQ(Desktop("focused " + window), "yes");
    const std::size_t otherInputs = Count(other.Stdout(), "input ");
    // A key that changes nothing there (the program's memo takes text).
    RunCommand("xdotool key shift");
    EXPECT_TRUE(WaitUntil([&] { return Desktop("focused " + window) == "yes"; }));
    EXPECT_EQ(Count(other.Stdout(), "input "), otherInputs) << "the key reached the other window";
    EXPECT_EQ(Listed(*first, window, launch.params), Expected(launch.params));
    if (!id.empty()) {
      EXPECT_TRUE(watch.WaitForOutput("remove: ID=" + id + "\n")) << "startup messages: " << watch.Stdout();
    }
  }
  EXPECT_TRUE(first->Running());
}

// Under the managers that judge a request by its time.
class FocusStealingX11Test : public FrontX11Test {
 protected:
  // The user starts the program from a launcher, then clicks into the other
  // window and works there before the start hands over; the window that has
  // the focus then, a while after.
  void StartTheUserMovesOnFrom(Desk& desk) {
    SetUpDesk(desk);
    if (HasFatalFailure()) return;
    const std::string id = "test-launch-late_TIME" + Desktop("time");
    UserWorksIn(*desk.other, desk.otherWindow);
    if (HasFatalFailure()) return;
    Forward(kLate, id);
    // The start handed over (Forward saw it end with 0): the running
    // instance took the parameters and made its request.
    EXPECT_TRUE(desk.watch->WaitForOutput("remove: ID=" + id + "\n")) << "startup messages: " << desk.watch->Stdout();
  }
  const Args kLate{"late"};
};

TEST_P(FocusStealingX11Test, AStartTheUserHasMovedOnFromLeavesTheWindowBehind) {
  Desk desk;
  StartTheUserMovesOnFrom(desk);
  if (HasFatalFailure()) return;
  ChildProcess& other = *desk.other;
  const std::string &window = desk.window, &otherWindow = desk.otherWindow;

  // Judged once an activated window would have shown: the other window
  // keeps the focus, and a key the user types lands there.
  WaitUntil([&] { return Desktop("active") == window; }, kManagerActs);
  EXPECT_EQ(Desktop("active"), otherWindow) << "stacking (bottom to top): " << Desktop("stacking");
  const std::size_t inputs = Count(other.Stdout(), "input ");
  RunCommand("xdotool key x");
  EXPECT_TRUE(WaitUntil([&] { return Count(other.Stdout(), "input ") == inputs + 1; }))
      << "the key did not reach the window the user works in; active: " << Desktop("active");
  // The listing is there all the same (reading it clicks into the window).
  EXPECT_EQ(Listed(*desk.first, window, kLate), Expected(kLate));
  EXPECT_TRUE(desk.first->Running());
}

// Under the managers that grant every application's request (openbox,
// xfwm4 also where it prevents focus stealing), the same start brings the
// window forward: what the program asks with is the same.
class GrantingX11Test : public FocusStealingX11Test {};

TEST_P(GrantingX11Test, AStartTheUserHasMovedOnFromComesForwardAllTheSame) {
  Desk desk;
  StartTheUserMovesOnFrom(desk);
  if (HasFatalFailure()) return;
  const std::string& window = desk.window;
  EXPECT_TRUE(WaitUntil([&] { return Desktop("active") == window && TopOfStacking() == window; }, 10s))
      << "active: " << Desktop("active") << ", stacking (bottom to top): " << Desktop("stacking");
  EXPECT_EQ(Desktop("focused " + window), "yes");
  EXPECT_EQ(Listed(*desk.first, window, kLate), Expected(kLate));
  EXPECT_TRUE(desk.first->Running());
}

TEST_P(FrontX11Test, AMinimisedWindowStaysMinimised) {
  std::string window;
  auto first = StartFirst({"x"}, &window);
  ASSERT_FALSE(window.empty());
  ChildProcess watch(HelpersDir() + "/desktop_x11", {"startup-watch"});
  ASSERT_TRUE(watch.WaitForOutput("ready\n")) << watch.Stderr();
  ASSERT_NO_FATAL_FAILURE(Minimise(window));

  int launchNumber = 0;
  for (const Launch& launch : kLaunches) {
    SCOPED_TRACE(launch.how);
    const std::string id = LaunchId(launch, ++launchNumber);
    Forward(launch.params, id);
    // The start the launcher announced is complete all the same.
    if (!id.empty()) {
      EXPECT_TRUE(watch.WaitForOutput("remove: ID=" + id + "\n")) << "startup messages: " << watch.Stdout();
    }
    ExpectStillMinimised(window);
  }

  // The user brings it back (as a task bar does); it shows the last listing.
  RunCommand("xdotool windowactivate " + window);
  ASSERT_TRUE(WaitUntil([&] { return Desktop("state " + window) == "normal"; }));
  const Args& last = kLaunches[std::size(kLaunches) - 1].params;
  EXPECT_EQ(Listed(*first, window, last), Expected(last));
  EXPECT_TRUE(first->Running());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FrontX11Test,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kManagers)), CaseName);
INSTANTIATE_TEST_SUITE_P(WindowManagers, FocusStealingX11Test,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::ValuesIn(ManagersPreventingFocusStealing())),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(WindowManagers, GrantingX11Test,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::ValuesIn(ManagersPreventingFocusStealing(false))),
                         CaseName);

}  // namespace
