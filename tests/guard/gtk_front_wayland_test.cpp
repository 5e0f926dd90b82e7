// A GTK window on the guard comes to the front on real Wayland compositors
// through guard/gtk.h (uniqueinstance::Present), driven through the GTK
// example (examples/gtk, built with GTK 4 and with GTK 3) as a native
// Wayland client: a launcher's window takes the focus and starts a later
// instance with an xdg-activation token the compositor issued for it, in
// XDG_ACTIVATION_TOKEN or, as launchers on GLib before 2.76 do, in
// DESKTOP_STARTUP_ID (GTK 4 takes both out of the environment before main
// runs: the example reads them as the process was started). The window
// takes the focus from the launcher's with that token; a token the
// compositor never issued changes nothing. Compositors: sway, mutter
// (headless) and KWin (virtual), each judged by what it does: sway in its
// tree, mutter and KWin in the keyboard focus the program's own connection
// receives (its protocol log) and the launcher's.
//
// The desktop, its compositor and its user: tests/common/wayland_desktop.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/text.h"
#include "tests/common/wayland_desktop.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The GTK example, built with GTK 4 and with GTK 3, on its Wayland
// backend; mutter and KWin make the sockets named here.
DesktopSetup GtkDesktop() {
  return {
      {HelpersDir() + "/gtk4_example", HelpersDir() + "/gtk3_example"},
      {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "GTK_A11Y=none"},
      {"--headless", "--wayland", "--no-x11", "--wayland-display", "gtk-mutter-0", "--virtual-monitor", "1280x1024"},
      "gtk-mutter-0",
      {"--virtual", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", "--socket", "gtk-kwin-0"},
      "gtk-kwin-0"};
}

enum class Token { FromCompositor, Forged };
enum class Variable { XdgActivationToken, DesktopStartupId };

struct Case {
  const char* name;
  Shell shell;
  const char* program;
  Token token;
  Variable variable;
  bool programFocused;  // else the launcher keeps the focus
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GtkFrontWaylandTest : public ::testing::TestWithParam<Case> {};

TEST_P(GtkFrontWaylandTest, TheCompositorJudgesTheRequestByTheForwardedToken) {
  const Case& c = GetParam();
  const bool sway = c.shell == Shell::Sway;
  std::string error;
  const std::optional<DesktopUser> user = FindDesktopUser(&error);
  ASSERT_TRUE(user) << error;
  Compositor desktop(*user, c.shell, Policy::Focus, GtkDesktop());
  ASSERT_TRUE(desktop.Ready()) << "the compositor did not start:\n" << desktop.Log();

  // The first instance shows its window, which the compositor focuses.
  const Args firstArgs{"first", "a b"};
  auto first = desktop.Start(desktop.Bin(c.program), firstArgs, {kProtocolLog});
  const auto programFocused = [&] {
    return sway ? desktop.Matches(first->Pid(), "con_id=__focused__") : HasKeyboard(first->Stderr()).value_or(false);
  };
  ASSERT_TRUE(WaitUntil(programFocused, Scaled(20s)))
      << "the program's window never had the focus\n"
      << (sway ? desktop.Tree() : desktop.Log()) << "\nprogram: " << first->Stderr().substr(0, 20000);

  // The launcher's window takes the focus, then the launcher starts the
  // later instance. mutter honours a token only for a key press in the
  // launcher's window.
  const bool keySerial = c.shell == Shell::Mutter;
  const Args laterArgs{"later", "x y"};
  Args launcherArgs{
      c.token == Token::FromCompositor ? "--token=compositor" : "--token=forged",
      c.variable == Variable::XdgActivationToken ? "--variable=XDG_ACTIVATION_TOKEN" : "--variable=DESKTOP_STARTUP_ID",
      keySerial ? "--serial=key" : "--serial=enter", desktop.Bin(c.program)};
  launcherArgs.insert(launcherArgs.end(), laterArgs.begin(), laterArgs.end());
  auto launcher = desktop.Start(desktop.Bin(kLauncher), launcherArgs);
  if (keySerial) {
    ASSERT_TRUE(launcher->WaitForOutput("focused\n", Scaled(20s)))
        << "launcher: " << launcher->Stdout() << launcher->Stderr() << "\ncompositor: " << desktop.Log();
    ASSERT_TRUE(WaitUntil([&] { return !programFocused(); }, Scaled(10s))) << "program: " << first->Stderr();
    ASSERT_TRUE(desktop.PressKey()) << desktop.Log();
  }
  ASSERT_TRUE(launcher->WaitForOutput("exit ", Scaled(30s)))
      << "launcher: " << launcher->Stdout() << launcher->Stderr() << "\ncompositor: " << desktop.Log();
  // The later instance handed its arguments over, and the running
  // instance listed them.
  EXPECT_THAT(launcher->Stdout(), ::testing::HasSubstr("exit 0\n")) << launcher->Stderr();
  EXPECT_THAT(launcher->Stdout(), ::testing::Not(::testing::HasSubstr("token -\n")));
  EXPECT_TRUE(WaitUntil([&] {
    return first->Stdout() == "listing 2\nitem: first\nitem: a b\nlisting 2\nitem: later\nitem: x y\n";
  })) << first->Stdout();

  // The compositor's verdict: the focus moves to the program's window, or
  // nothing changes. A change is awaited; that nothing changes is judged
  // once a change would have shown.
  const auto launcherFocused = [&] {
    return sway ? desktop.Matches(launcher->Pid(), "con_id=__focused__") : LauncherHasKeyboard(launcher->Stdout());
  };
  if (c.programFocused) {
    EXPECT_TRUE(WaitUntil(programFocused, Scaled(10s))) << (sway ? desktop.Tree() : launcher->Stdout());
    // The launcher hears that it lost the keyboard on its own connection,
    // possibly after the program heard that it got it.
    WaitUntil([&] { return !launcherFocused(); }, Scaled(10s));
  } else {
    WaitUntil(programFocused, Scaled(2s));
  }
  EXPECT_EQ(programFocused(), c.programFocused) << (sway ? desktop.Tree() : launcher->Stdout());
  EXPECT_EQ(launcherFocused(), !c.programFocused) << (sway ? desktop.Tree() : launcher->Stdout());
  // The request carried the forwarded token itself.
  const std::string out = launcher->Stdout();
  const std::size_t at = out.find("token ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string token = out.substr(at + 6, out.find('\n', at) - at - 6);
  EXPECT_THAT(first->Stderr(), ::testing::HasSubstr(".activate(\"" + token + "\", wl_surface@"));
  EXPECT_TRUE(first->Running());
}

constexpr Variable kXdg = Variable::XdgActivationToken;
constexpr Variable kStartupId = Variable::DesktopStartupId;

INSTANTIATE_TEST_SUITE_P(
    Cases, GtkFrontWaylandTest,
    ::testing::Values(
        Case{"SwayGtk4Token", Shell::Sway, "gtk4_example", Token::FromCompositor, kXdg, true},
        Case{"SwayGtk4TokenAsStartupId", Shell::Sway, "gtk4_example", Token::FromCompositor, kStartupId, true},
        Case{"SwayGtk4TokenNeverIssued", Shell::Sway, "gtk4_example", Token::Forged, kXdg, false},
        Case{"SwayGtk3Token", Shell::Sway, "gtk3_example", Token::FromCompositor, kXdg, true},
        Case{"MutterGtk4Token", Shell::Mutter, "gtk4_example", Token::FromCompositor, kXdg, true},
        Case{"MutterGtk4TokenAsStartupId", Shell::Mutter, "gtk4_example", Token::FromCompositor, kStartupId, true},
        Case{"MutterGtk4TokenNeverIssued", Shell::Mutter, "gtk4_example", Token::Forged, kStartupId, false},
        Case{"MutterGtk3TokenAsStartupId", Shell::Mutter, "gtk3_example", Token::FromCompositor, kStartupId, true},
        Case{"KWinGtk4Token", Shell::KWin, "gtk4_example", Token::FromCompositor, kXdg, true},
        Case{"KWinGtk4TokenAsStartupId", Shell::KWin, "gtk4_example", Token::FromCompositor, kStartupId, true},
        Case{"KWinGtk4TokenNeverIssued", Shell::KWin, "gtk4_example", Token::Forged, kXdg, false},
        Case{"KWinGtk3Token", Shell::KWin, "gtk3_example", Token::FromCompositor, kXdg, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
