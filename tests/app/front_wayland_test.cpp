// The program on a Wayland desktop, end to end, and the Qt example
// (examples/qt), which brings its window forward by the guard's
// uniqueinstance::Present as the program does: a real compositor (sway,
// mutter or KWin, headless) with the program as a native Wayland client; a
// launcher's window takes the focus and starts a later instance the way a
// launcher does, with an xdg-activation token from the compositor, in
// XDG_ACTIVATION_TOKEN or, as launchers on GLib before 2.76 do, in
// DESKTOP_STARTUP_ID; the running instance takes the parameters, and the
// compositor's verdict on its activation request shows: under sway in its
// tree (which window has the focus, which is marked urgent), under mutter
// and KWin in the keyboard focus the program's own connection receives.
//
// The desktop, its compositor and its user: tests/common/wayland_desktop.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/wayland_desktop.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kProgram = "uniqueinstance-demo";
constexpr const char* kExample = "uniqueinstance-qt-example";
constexpr const char* kModule = "libuniqueinstance-qt.so";
constexpr const char* kLauncherAppId = "activation_launcher";

// The program, its Qt module beside it, and the Qt example; mutter's and
// KWin's socket is found by its prefix.
DesktopSetup ProgramDesktop() {
  return {{AppDir() + "/" + kProgram, AppDir() + "/" + kModule, HelpersDir() + "/" + kExample},
          {},
          {"--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x1024"},
          "",
          {"--virtual", "--socket", "wayland-qtfront", "--width", "1280", "--height", "1024"},
          ""};
}

// How the launcher starts the later instance.
enum class Token { FromCompositor, None, Forged };
// The variable the launcher puts its token in.
enum class Variable { XdgActivationToken, DesktopStartupId };

std::string VariableName(Variable variable) {
  return variable == Variable::XdgActivationToken ? "XDG_ACTIVATION_TOKEN" : "DESKTOP_STARTUP_ID";
}
void PrintTo(Variable variable, std::ostream* out) { *out << VariableName(variable); }

// An X display that no server has: a start that chose X would fail.
constexpr const char* kDeadX11Display = "DISPLAY=:4242";

struct Case {
  const char* name;
  Shell shell;
  Policy policy;
  Token token;
  Variable variable;
  bool x11Beside;       // DISPLAY set too, as in a session with an X server for X programs
  bool programFocused;  // else the launcher keeps the focus
  bool programUrgent;   // read under sway only
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Which program keeps the instance (its file, which is also its app_id),
// and whether its window lists the later start's "later" and "x y": read
// from the window (the program's memo, focused by the compositor) or from
// what the program prints.
struct ProgramCase {
  const char* name;
  const char* file;
  bool (*listed)(const Compositor& desktop, ChildProcess& first, std::string* seen);
};

void PrintTo(const ProgramCase& program, std::ostream* out) { *out << program.name; }

const ProgramCase kPrograms[] = {
    {"Program", kProgram,
     [](const Compositor& desktop, ChildProcess&, std::string* seen) {
       if (!desktop.Focus(kProgram)) return false;
       return (*seen = desktop.CopiedText()) ==
              "UniInstanceOtherInstance\nParamCount: 2\nParameter 1/2: \"later\"\nParameter 2/2: \"x y\"";
     }},
    {"QtExample", kExample,
     [](const Compositor&, ChildProcess& first, std::string* seen) {
       *seen = first.Stdout();
       return seen->ends_with("listing 2\nitem: later\nitem: x y\n");
     }},
};

class FrontWaylandTest : public ::testing::TestWithParam<std::tuple<ProgramCase, Case>> {};

TEST_P(FrontWaylandTest, TheCompositorJudgesTheRequestByItsToken) {
  const ProgramCase& program = std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  const bool sway = c.shell == Shell::Sway, mutter = c.shell == Shell::Mutter;
  std::string error;
  const std::optional<DesktopUser> user = FindDesktopUser(&error);
  ASSERT_TRUE(user) << error;
  Compositor desktop(*user, c.shell, c.policy, ProgramDesktop());
  ASSERT_TRUE(desktop.Ready()) << "the compositor did not start:\n" << desktop.Log();

  // The first instance shows its window, which the compositor focuses.
  // Under mutter the program's own connection tells where its keyboard
  // focus is.
  Args env = c.x11Beside ? Args{kDeadX11Display} : Args{};
  Args programEnv = env;
  if (!sway) programEnv.push_back(kProtocolLog);
  auto first = desktop.Start(desktop.Bin(program.file), {"first", "a b"}, programEnv);
  const auto programFocused = [&] {
    return sway ? desktop.Focused(program.file) : HasKeyboard(first->Stderr()).value_or(false);
  };
  ASSERT_TRUE(WaitUntil(programFocused, Scaled(20s)))
      << "the program's window never had the focus\n"
      << (sway ? desktop.Tree() : desktop.Log()) << "\nprogram: " << first->Stderr().substr(0, 20000);

  // The launcher's window takes the focus, then the launcher starts the
  // later instance. mutter honours a token only for a key press in the
  // launcher's window.
  const char* mode = c.token == Token::FromCompositor ? "--token=compositor"
                     : c.token == Token::None         ? "--token=none"
                                                      : "--token=forged";
  const std::string variable = "--variable=" + VariableName(c.variable);
  auto launcher = desktop.Start(
      desktop.Bin(kLauncher),
      {mode, variable, mutter ? "--serial=key" : "--serial=enter", desktop.Bin(program.file), "later", "x y"}, env);
  if (mutter) {
    ASSERT_TRUE(launcher->WaitForOutput("focused\n", Scaled(20s)))
        << "launcher: " << launcher->Stdout() << launcher->Stderr() << "\nmutter: " << desktop.Log();
    // The program's window lost the keyboard to the launcher's.
    ASSERT_TRUE(WaitUntil([&] { return !programFocused(); }, Scaled(10s))) << "program: " << first->Stderr();
    ASSERT_TRUE(desktop.PressKey()) << desktop.Log();
  }
  ASSERT_TRUE(launcher->WaitForOutput("exit ", Scaled(30s)))
      << "launcher: " << launcher->Stdout() << launcher->Stderr() << "\ncompositor: " << desktop.Log();
  // The later instance handed its parameters over: the running instance
  // took them (a start whose parameters are not taken ends with 1).
  EXPECT_THAT(launcher->Stdout(), ::testing::HasSubstr("exit 0\n"))
      << launcher->Stdout() << launcher->Stderr() << "\nprogram: " << first->Stderr().substr(0, 20000);
  // The launcher says "token -" when it got no token to pass on.
  const ::testing::Matcher<std::string> noToken = ::testing::HasSubstr("token -\n");
  EXPECT_THAT(launcher->Stdout(),
              c.token != Token::None ? ::testing::Matcher<std::string>(::testing::Not(noToken)) : noToken);
  EXPECT_TRUE(first->Running()) << first->Stderr().substr(0, 20000);

  // The compositor's verdict: the focus moves to the program's window, or
  // the window is marked, or nothing changes. A change is awaited; that
  // nothing changes is judged once any change would have shown.
  const auto launcherFocused = [&] {
    return sway ? desktop.Focused(kLauncherAppId) : LauncherHasKeyboard(launcher->Stdout());
  };
  if (c.programFocused) {
    EXPECT_TRUE(WaitUntil(programFocused, Scaled(10s))) << (sway ? desktop.Tree() : launcher->Stdout());
    // The launcher hears that it lost the keyboard on its own connection,
    // possibly after the program heard that it got it.
    WaitUntil([&] { return !launcherFocused(); }, Scaled(10s));
  } else if (c.programUrgent) {
    EXPECT_TRUE(WaitUntil([&] { return desktop.Urgent(program.file); }, Scaled(10s))) << desktop.Tree();
  } else {
    WaitUntil([&] { return programFocused() || (sway && desktop.Urgent(program.file)); }, Scaled(2s));
  }
  EXPECT_EQ(programFocused(), c.programFocused) << (sway ? desktop.Tree() : launcher->Stdout());
  EXPECT_EQ(launcherFocused(), !c.programFocused) << (sway ? desktop.Tree() : launcher->Stdout());
  // mutter shows no mark of a window that asks for attention to a client.
  if (!sway) return;
  EXPECT_EQ(desktop.Urgent(program.file), c.programUrgent) << desktop.Tree();

  // The listing arrived, whichever window the compositor focused.
  std::string seen;
  EXPECT_TRUE(WaitUntil([&] { return program.listed(desktop, *first, &seen); }, Scaled(15s))) << "the window lists:\n"
                                                                                              << seen << "\n"
                                                                                              << desktop.Tree();
}

constexpr Variable kXdg = Variable::XdgActivationToken;
constexpr Variable kStartupId = Variable::DesktopStartupId;

const Case kCases[] = {
    // What a launcher gives brings the window to the front.
    Case{"TokenFromTheLauncher", Shell::Sway, Policy::Focus, Token::FromCompositor, kXdg, false, true, false},
    // With an X display named beside the compositor, both starts still
    // belong to the compositor's desktop: the window is there, and the
    // later start meets the running instance.
    Case{"TokenFromTheLauncherWithX11Beside", Shell::Sway, Policy::Focus, Token::FromCompositor, kXdg, true, true,
         false},
    // The request carries the token forwarded, nothing of the program's
    // own: one the compositor never issued changes nothing.
    Case{"TokenNeverIssued", Shell::Sway, Policy::Focus, Token::Forged, kXdg, false, false, false},
    // Where the compositor only marks activated windows (sway's
    // default), it marks this one.
    Case{"TokenFromTheLauncherMarksOnly", Shell::Sway, Policy::Urgent, Token::FromCompositor, kXdg, false, false, true},
    // Without a token the window asks for attention and keeps off the
    // focus.
    Case{"NoTokenAsksForAttention", Shell::Sway, Policy::Urgent, Token::None, kXdg, false, false, true},
    // mutter refuses a token of the window's own: only the launcher's
    // brings the window to the front, in either variable (a launcher on
    // GLib before 2.76 gives it in DESKTOP_STARTUP_ID).
    Case{"MutterTokenFromTheLauncher", Shell::Mutter, Policy::Focus, Token::FromCompositor, kXdg, false, true, false},
    Case{"MutterTokenFromTheLauncherAsStartupId", Shell::Mutter, Policy::Focus, Token::FromCompositor, kStartupId,
         false, true, false},
    Case{"MutterTokenNeverIssued", Shell::Mutter, Policy::Focus, Token::Forged, kStartupId, false, false, false},
    Case{"MutterNoToken", Shell::Mutter, Policy::Focus, Token::None, kXdg, false, false, false},
    // KWin (kwin_wayland --virtual) gives the focus for a token it issued
    // to the window that had it, in either variable, and refuses one it
    // never issued and the window's own.
    Case{"KWinTokenFromTheLauncher", Shell::KWin, Policy::Focus, Token::FromCompositor, kXdg, false, true, false},
    Case{"KWinTokenFromTheLauncherAsStartupId", Shell::KWin, Policy::Focus, Token::FromCompositor, kStartupId, false,
         true, false},
    Case{"KWinTokenNeverIssued", Shell::KWin, Policy::Focus, Token::Forged, kXdg, false, false, false},
    Case{"KWinNoToken", Shell::KWin, Policy::Focus, Token::None, kXdg, false, false, false}};

INSTANTIATE_TEST_SUITE_P(Cases, FrontWaylandTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<ProgramCase, Case>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The first start's own token: the launcher's, in either variable, goes
// with the window's first activation request, which the program's protocol
// log shows (mutter focuses a new window with or without one, so its
// verdict tells nothing here).
class FirstStartWaylandTest : public ::testing::TestWithParam<Variable> {};

TEST_P(FirstStartWaylandTest, TheWindowShowsWithItsLaunchersToken) {
  std::string error;
  const std::optional<DesktopUser> user = FindDesktopUser(&error);
  ASSERT_TRUE(user) << error;
  Compositor desktop(*user, Shell::Mutter, Policy::Focus, ProgramDesktop());
  ASSERT_TRUE(desktop.Ready()) << "the compositor did not start:\n" << desktop.Log();

  // The launcher starts the first instance, which logs its protocol to
  // the launcher's standard error.
  const std::string variable = "--variable=" + VariableName(GetParam());
  auto launcher =
      desktop.Start(desktop.Bin(kLauncher),
                    {"--token=compositor", variable, "--serial=key", desktop.Bin(kProgram), "first"}, {kProtocolLog});
  ASSERT_TRUE(launcher->WaitForOutput("focused\n", Scaled(20s)))
      << "launcher: " << launcher->Stdout() << launcher->Stderr() << "\nmutter: " << desktop.Log();
  ASSERT_TRUE(desktop.PressKey()) << desktop.Log();
  ASSERT_TRUE(launcher->WaitForOutput("token ", Scaled(20s))) << launcher->Stderr();
  const std::string out = launcher->Stdout();
  const std::size_t start = out.find("token ") + 6;
  const std::string token = out.substr(start, out.find('\n', start) - start);
  ASSERT_FALSE(token.empty() || token == "-") << out;

  // The launcher asks for tokens and activates nothing: an activation
  // request with the token is the program's.
  const std::string request = ".activate(\"" + token + "\", wl_surface@";
  EXPECT_TRUE(WaitUntil([&] { return launcher->Stderr().find(request) != std::string::npos; }, Scaled(20s)))
      << "no activation request with " << token << "; launcher and program:\n"
      << launcher->Stderr().substr(0, 20000);
  // The program's window took the keyboard from the launcher's.
  EXPECT_TRUE(WaitUntil([&] { return !LauncherHasKeyboard(launcher->Stdout()); }, Scaled(10s))) << out;
}

INSTANTIATE_TEST_SUITE_P(Variables, FirstStartWaylandTest,
                         ::testing::Values(Variable::XdgActivationToken, Variable::DesktopStartupId),
                         [](const ::testing::TestParamInfo<Variable>& info) { return VariableName(info.param); });

}  // namespace
