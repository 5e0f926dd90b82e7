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
// sway refuses to run as root, and mutter wants a user's session: a test
// run by root runs the compositor and every program instance as an
// unprivileged user of its own, from copies of the programs in the test's
// directory (the build tree may be in a directory that user cannot enter).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <tuple>

#include "tests/common/process.h"
#include "tests/common/time_scale.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kUser = "uitest-wayland";
constexpr const char* kProgram = "uniqueinstance-demo";
constexpr const char* kExample = "uniqueinstance-qt-example";
constexpr const char* kModule = "libuniqueinstance-qt.so";
constexpr const char* kLauncher = "activation_launcher";
constexpr const char* kLauncherAppId = "activation_launcher";
constexpr const char* kKeyboard = "mutter_keyboard";
// KWin runs from a copy of its own: the installed binary carries a file
// capability (cap_sys_resource), and its start as the unprivileged user
// (setpriv, dbus-run-session) fails with EPERM; the copy has none, and
// KWin runs without it.
constexpr const char* kKWin = "/usr/bin/kwin_wayland";
// sway's criterion for the container that has the focus.
constexpr const char* kFocusedCriterion = "con_id=__focused__";

std::chrono::milliseconds Scaled(std::chrono::milliseconds wait) { return wait * TimeScale(); }

// The user that runs the desktop: this one, or when this is root (which
// sway refuses), a system user made for it once.
struct DesktopUser {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<DesktopUser> FindDesktopUser(std::string* error) {
  if (geteuid() != 0) return DesktopUser{false, geteuid(), getegid()};
  if (!getpwnam(kUser)) {
    int status = -1;
    const std::string out = RunCommand(
        std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kUser + " 2>&1", &status);
    // Another test process may have made it meanwhile.
    if (!getpwnam(kUser)) {
      *error = "cannot create the user " + std::string(kUser) + ": " + out;
      return std::nullopt;
    }
  }
  const passwd* pw = getpwnam(kUser);
  return DesktopUser{true, pw->pw_uid, pw->pw_gid};
}

enum class Shell { Sway, Mutter, KWin };

// What sway does with an activation request that carries a valid token
// (its focus_on_window_activation setting): give the focus, or only mark
// the window urgent (sway's default). mutter gives the focus.
enum class Policy { Focus, Urgent };

// Where a Wayland client's keyboard focus is, from the protocol log of its
// connection (WAYLAND_DEBUG=client): the last wl_keyboard enter or leave
// event it received. Nothing while it has received neither.
std::optional<bool> HasKeyboard(const std::string& log) {
  std::size_t enter = std::string::npos, leave = std::string::npos;
  for (std::size_t at = log.find("wl_keyboard@"); at != std::string::npos; at = log.find("wl_keyboard@", at + 1)) {
    const std::size_t end = log.find_first_of("(\n", at);
    if (end == std::string::npos || log[end] != '(') continue;
    const std::string event = log.substr(at, end - at);
    if (event.size() > 6 && event.compare(event.size() - 6, 6, ".enter") == 0) enter = at;
    if (event.size() > 6 && event.compare(event.size() - 6, 6, ".leave") == 0) leave = at;
  }
  if (enter == std::string::npos && leave == std::string::npos) return std::nullopt;
  return leave == std::string::npos || (enter != std::string::npos && enter > leave);
}

// A headless compositor of the test's own, with its private runtime
// directory (and for mutter its own session bus and a remote-desktop
// keyboard), ended with everything it runs when the object goes.
class Compositor {
 public:
  Compositor(const DesktopUser& user, Shell shell, Policy policy) : FUser(user), FShell(shell) {
    chmod(FRoot.Path().c_str(), 0755);
    FBin = FRoot.Path() + "/bin";
    FRun = FRoot.Path() + "/run";
    fs::create_directory(FBin);
    // Copies the user can read wherever the build tree is; the program
    // finds its module beside itself.
    for (const std::string& from : {AppDir() + "/" + kProgram, AppDir() + "/" + kModule, HelpersDir() + "/" + kExample,
                                    HelpersDir() + "/" + kLauncher, HelpersDir() + "/" + kKeyboard})
      fs::copy_file(from, FBin + "/" + fs::path(from).filename().string());
    // The sanitizers' suppressions, when they are used, likewise.
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) FLsanOptions = CopiedSuppressions(lsan);
    mkdir(FRun.c_str(), 0700);
    if (FUser.switchUser && chown(FRun.c_str(), FUser.uid, FUser.gid) != 0) throw std::runtime_error("chown failed");

    if (shell == Shell::Sway) {
      const std::string config = FRoot.Path() + "/sway.config";
      std::ofstream(config) << "xwayland disable\n"
                            << "focus_on_window_activation " << (policy == Policy::Focus ? "focus" : "urgent") << "\n";
      chmod(config.c_str(), 0644);
      FCompositor = Start("sway", {"-c", config});
      WaitUntil([&] { return !Socket("sway-ipc.").empty() && !Socket("wayland-").empty(); }, Scaled(15s));
    } else if (shell == Shell::Mutter) {
      StartMutter();
    } else {
      StartKWin();
    }
  }

  bool Ready() const {
    if (FWaylandDisplay.empty()) return false;
    if (FShell == Shell::Sway) return !FSwaySocket.empty();
    return FShell == Shell::KWin || FKeyboard != nullptr;
  }
  std::string Log() const {
    std::string log = FCompositor ? FCompositor->Stderr() : std::string();
    if (FKeyboard) log += "\nkeyboard: " + FKeyboard->Stdout() + FKeyboard->Stderr();
    log += FKeyboardFailure;
    return log;
  }
  std::string Bin(const char* name) const { return FBin + "/" + name; }

  // A key press and release on mutter's remote-desktop keyboard, in
  // whichever window has the keyboard focus.
  bool PressKey() {
    if (!FKeyboard) return false;
    kill(FKeyboard->Pid(), SIGUSR1);
    return FKeyboard->WaitForOutput("pressed " + std::to_string(++FKeyPresses) + "\n", Scaled(10s));
  }

  // A process of the desktop's user on this desktop, and on no X display
  // unless extraEnv names one.
  std::unique_ptr<ChildProcess> Start(const std::string& program, const Args& args, const Args& extraEnv = {}) const {
    Args env{"XDG_RUNTIME_DIR=" + FRun,   "HOME=" + FRun,
             "WLR_BACKENDS=headless",     "WLR_RENDERER=pixman",
             "WLR_LIBINPUT_NO_DEVICES=1", "DISPLAY=",
             "QT_QPA_PLATFORM=",          "XDG_ACTIVATION_TOKEN=",
             "DESKTOP_STARTUP_ID=",       "WAYLAND_DISPLAY=" + FWaylandDisplay,
             "SWAYSOCK=" + FSwaySocket,   "DBUS_SESSION_BUS_ADDRESS=" + FBusAddress,
             "GSETTINGS_BACKEND=memory",  "XDG_SESSION_TYPE=wayland"};
    if (!FLsanOptions.empty()) env.push_back("LSAN_OPTIONS=" + FLsanOptions);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    if (!FUser.switchUser) return std::make_unique<ChildProcess>(ProgramPath(program), args, env);
    Args all{"--reuid=" + std::to_string(FUser.uid), "--regid=" + std::to_string(FUser.gid), "--clear-groups", "--",
             ProgramPath(program)};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/usr/bin/setpriv", all, env);
  }

  // Whether a window of app_id matches sway's criteria; asked through
  // sway's IPC, which reads the compositor's own tree.
  bool Matches(const std::string& appId, const std::string& criteria) const {
    int status = -1;
    RunCommand("swaymsg -s '" + FSwaySocket + "' '[app_id=\"^" + appId + "$\" " + criteria + "] nop' >/dev/null 2>&1",
               &status);
    return status == 0;
  }
  bool Focused(const std::string& appId) const { return Matches(appId, kFocusedCriterion); }
  bool Urgent(const std::string& appId) const { return Matches(appId, "urgent=latest"); }
  std::string Tree() const { return RunCommand("swaymsg -s '" + FSwaySocket + "' -t get_tree 2>&1"); }
  bool Focus(const std::string& appId) const {
    return Matches(appId, "") && Command("[app_id=\"^" + appId + "$\"] focus");
  }

  // The text of the focused window's text field, copied out through the
  // clipboard the way a user would: select all, copy (a virtual keyboard
  // types the keys). Empty when nothing could be copied.
  std::string CopiedText() const {
    Run("wtype", {"-M", "ctrl", "a", "-m", "ctrl", "-M", "ctrl", "c", "-m", "ctrl"});
    return Run("wl-paste", {"--no-newline"});
  }

 private:
  bool StartBus() {
    const std::string bus = FRun + "/bus";
    FBus = Start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
    if (!WaitUntil([&] { return fs::is_socket(bus); }, Scaled(10s))) return false;
    FBusAddress = "unix:path=" + bus;
    return true;
  }

  // mutter, on a session bus of its own (it owns its D-Bus interfaces
  // there), with the remote-desktop keyboard that gives its seat the
  // keyboard a headless mutter lacks.
  void StartMutter() {
    if (!StartBus()) return;
    FCompositor = Start("mutter", {"--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x1024"});
    if (!WaitUntil([&] { return !Socket("wayland-").empty(); }, Scaled(20s))) return;
    auto keyboard = Start(Bin(kKeyboard), {});
    if (keyboard->WaitForOutput("ready\n", Scaled(20s)))
      FKeyboard = std::move(keyboard);
    else
      FKeyboardFailure = keyboard->Stderr();
  }

  // KWin with a virtual output, on a session bus of its own.
  void StartKWin() {
    if (!StartBus()) return;
    const std::string kwin = FBin + "/kwin_wayland";
    fs::copy_file(kKWin, kwin);
    FCompositor = Start(kwin, {"--virtual", "--socket", "wayland-qtfront", "--width", "1280", "--height", "1024"});
    WaitUntil([&] { return !Socket("wayland-").empty(); }, Scaled(20s));
  }

  bool Command(const std::string& command) const {
    int status = -1;
    RunCommand("swaymsg -s '" + FSwaySocket + "' '" + command + "' >/dev/null 2>&1", &status);
    return status == 0;
  }

  // Runs a tool of the desktop's user to its end; its standard output.
  std::string Run(const std::string& program, const Args& args) const {
    auto tool = Start(program, args);
    tool->Wait(Scaled(10s));
    return tool->Stdout();
  }

  static std::string ProgramPath(const std::string& program) {
    return program.find('/') == std::string::npos ? "/usr/bin/" + program : program;
  }

  // The name of the socket in the runtime directory that starts with
  // prefix; remembers it.
  std::string Socket(const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FRun, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0 || !entry.is_socket()) continue;
      if (prefix == "wayland-")
        FWaylandDisplay = name;
      else
        FSwaySocket = entry.path().string();
      return name;
    }
    return {};
  }

  std::string CopiedSuppressions(std::string options) {
    const std::string key = "suppressions=";
    const std::size_t at = options.find(key);
    if (at == std::string::npos) return options;
    const std::size_t start = at + key.size();
    const std::size_t end = options.find(':', start);
    const std::string copy = FBin + "/lsan.supp";
    fs::copy_file(options.substr(start, end - start), copy);
    return options.replace(start, end == std::string::npos ? std::string::npos : end - start, copy);
  }

  DesktopUser FUser;
  Shell FShell;
  TempDir FRoot;
  std::string FBin, FRun, FLsanOptions;
  std::string FSwaySocket, FWaylandDisplay, FBusAddress, FKeyboardFailure;
  int FKeyPresses = 0;
  // Declared last: ended first, before FRoot goes; the keyboard before the
  // compositor, the compositor before its bus.
  std::unique_ptr<ChildProcess> FBus;
  std::unique_ptr<ChildProcess> FCompositor;
  std::unique_ptr<ChildProcess> FKeyboard;
};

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
// Makes libwayland log the protocol of a connection to standard error.
constexpr const char* kProtocolLog = "WAYLAND_DEBUG=client";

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

// Whether the launcher's window has the keyboard, by what it printed: it
// had it when it asked for its token.
bool LauncherHasKeyboard(const std::string& out) {
  const std::size_t left = out.rfind("keyboard left\n");
  const std::size_t entered = out.rfind("keyboard entered\n");
  return left == std::string::npos || (entered != std::string::npos && entered > left);
}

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
  Compositor desktop(*user, c.shell, c.policy);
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
  Compositor desktop(*user, Shell::Mutter, Policy::Focus);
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
