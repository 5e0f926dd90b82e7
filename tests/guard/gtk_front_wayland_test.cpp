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
// sway refuses to run as root, and mutter wants a user's session: a test
// run by root runs the compositor and every program as an unprivileged
// user of its own, from copies of the programs in the test's directory.
// KWin runs from a copy of its binary, which has no file capability: the
// installed one has cap_sys_resource, and where the capability bounding
// set lacks it (a container's, say) the kernel refuses to exec it at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/text.h"
#include "tests/common/time_scale.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kUser = "uitest-wayland";
constexpr const char* kLauncher = "activation_launcher";
constexpr const char* kKeyboard = "mutter_keyboard";
// Makes libwayland log the protocol of a connection to standard error.
constexpr const char* kProtocolLog = "WAYLAND_DEBUG=client";

std::chrono::milliseconds Scaled(std::chrono::milliseconds wait) { return wait * TimeScale(); }

struct DesktopUser {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// This user, or when this is root, a system user made for it once.
std::optional<DesktopUser> FindDesktopUser(std::string* error) {
  if (geteuid() != 0) return DesktopUser{false, geteuid(), getegid()};
  if (!getpwnam(kUser)) {
    const std::string out =
        RunCommand(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kUser + " 2>&1");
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

// Where a Wayland client's keyboard focus is, from the protocol log of its
// connection: the last wl_keyboard enter or leave event it received.
// Nothing while it has received neither.
std::optional<bool> HasKeyboard(const std::string& log) {
  std::size_t enter = std::string::npos, leave = std::string::npos;
  for (std::size_t at = log.find("wl_keyboard@"); at != std::string::npos; at = log.find("wl_keyboard@", at + 1)) {
    const std::size_t end = log.find_first_of("(\n", at);
    if (end == std::string::npos || log[end] != '(') continue;
    const std::string event = log.substr(at, end - at);
    if (event.ends_with(".enter")) enter = at;
    if (event.ends_with(".leave")) leave = at;
  }
  if (enter == std::string::npos && leave == std::string::npos) return std::nullopt;
  return leave == std::string::npos || (enter != std::string::npos && enter > leave);
}

// Whether the launcher's window has the keyboard, by what it printed: it
// had it when it asked for its token.
bool LauncherHasKeyboard(const std::string& out) {
  const std::size_t left = out.rfind("keyboard left\n");
  const std::size_t entered = out.rfind("keyboard entered\n");
  return left == std::string::npos || (entered != std::string::npos && entered > left);
}

// A compositor of the test's own in a private runtime directory (mutter
// and KWin with their own session bus, mutter with a remote-desktop
// keyboard), ended with everything it runs when the object goes.
class Compositor {
 public:
  Compositor(const DesktopUser& user, Shell shell) : FUser(user), FShell(shell) {
    chmod(FRoot.Path().c_str(), 0755);
    FBin = FRoot.Path() + "/bin";
    FRun = FRoot.Path() + "/run";
    fs::create_directory(FBin);
    for (const std::string& from : {HelpersDir() + "/gtk4_example", HelpersDir() + "/gtk3_example",
                                    HelpersDir() + "/" + kLauncher, HelpersDir() + "/" + kKeyboard})
      fs::copy_file(from, FBin + "/" + fs::path(from).filename().string());
    mkdir(FRun.c_str(), 0700);
    if (FUser.switchUser && chown(FRun.c_str(), FUser.uid, FUser.gid) != 0) throw std::runtime_error("chown failed");

    if (shell == Shell::Sway) {
      const std::string config = FRoot.Path() + "/sway.config";
      std::ofstream(config) << "xwayland disable\nfocus_on_window_activation focus\n";
      chmod(config.c_str(), 0644);
      FCompositor = Start("sway", {"-c", config});
      // sway names its socket itself ("wayland-1"), in the test's private
      // runtime directory.
      WaitUntil([&] { return !SocketNamed("sway-ipc.").empty() && !SocketNamed("wayland-").empty(); }, Scaled(15s));
      FSwaySocket = SocketNamed("sway-ipc.");
      FWaylandDisplay = fs::path(SocketNamed("wayland-")).filename().string();
      return;
    }
    const std::string bus = FRun + "/bus";
    FBus = Start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
    if (!WaitUntil([&] { return fs::is_socket(bus); }, Scaled(10s))) return;
    FBusAddress = "unix:path=" + bus;
    const std::string display = shell == Shell::Mutter ? "gtk-mutter-0" : "gtk-kwin-0";
    if (shell == Shell::Mutter) {
      FCompositor = Start("mutter", {"--headless", "--wayland", "--no-x11", "--wayland-display", display,
                                     "--virtual-monitor", "1280x1024"});
    } else {
      // A copy without the file capability, named as KWin's platform
      // plugin wants the binary.
      fs::create_directory(FBin + "/kwin");
      fs::copy_file("/usr/bin/kwin_wayland", FBin + "/kwin/kwin_wayland");
      FCompositor = Start(FBin + "/kwin/kwin_wayland", {"--virtual", "--no-lockscreen", "--no-global-shortcuts",
                                                        "--no-kactivities", "--socket", display});
    }
    if (!WaitUntil([&] { return fs::is_socket(FRun + "/" + display); }, Scaled(20s))) return;
    FWaylandDisplay = display;
    if (shell != Shell::Mutter) return;
    auto keyboard = Start(Bin(kKeyboard), {});
    if (keyboard->WaitForOutput("ready\n", Scaled(20s)))
      FKeyboard = std::move(keyboard);
    else
      FKeyboardFailure = keyboard->Stderr();
  }

  bool Ready() const {
    return !FWaylandDisplay.empty() && (FShell != Shell::Sway || !FSwaySocket.empty()) &&
           (FShell != Shell::Mutter || FKeyboard != nullptr);
  }
  std::string Log() const {
    std::string log = FCompositor ? FCompositor->Stderr().substr(0, 20000) : std::string();
    if (FKeyboard) log += "\nkeyboard: " + FKeyboard->Stdout() + FKeyboard->Stderr();
    return log + FKeyboardFailure;
  }
  std::string Bin(const std::string& name) const { return FBin + "/" + name; }

  // A key press and release on mutter's remote-desktop keyboard.
  bool PressKey() {
    if (!FKeyboard) return false;
    kill(FKeyboard->Pid(), SIGUSR1);
    return FKeyboard->WaitForOutput("pressed " + std::to_string(++FKeyPresses) + "\n", Scaled(10s));
  }

  // A process of the desktop's user on this desktop, and on no X display.
  std::unique_ptr<ChildProcess> Start(const std::string& program, const Args& args, const Args& extraEnv = {}) const {
    Args env{"XDG_RUNTIME_DIR=" + FRun,
             "HOME=" + FRun,
             "WLR_BACKENDS=headless",
             "WLR_RENDERER=pixman",
             "WLR_LIBINPUT_NO_DEVICES=1",
             "DISPLAY=",
             "GDK_BACKEND=wayland",
             "QT_QPA_PLATFORM=",
             "XDG_ACTIVATION_TOKEN=",
             "DESKTOP_STARTUP_ID=",
             "WAYLAND_DISPLAY=" + FWaylandDisplay,
             "SWAYSOCK=" + FSwaySocket,
             "DBUS_SESSION_BUS_ADDRESS=" + FBusAddress,
             "GSETTINGS_BACKEND=memory",
             "XDG_SESSION_TYPE=wayland",
             "NO_AT_BRIDGE=1",
             "GTK_A11Y=none"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const std::string path = program.find('/') == std::string::npos ? "/usr/bin/" + program : program;
    if (!FUser.switchUser) return std::make_unique<ChildProcess>(path, args, env);
    Args all{"--reuid=" + std::to_string(FUser.uid), "--regid=" + std::to_string(FUser.gid), "--clear-groups", "--",
             path};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/usr/bin/setpriv", all, env);
  }

  // Whether sway's container of the process pid matches criteria, asked
  // through sway's IPC, which reads the compositor's own tree.
  bool SwayMatches(pid_t pid, const std::string& criteria) const {
    int status = -1;
    RunCommand(
        "swaymsg -s '" + FSwaySocket + "' '[pid=" + std::to_string(pid) + " " + criteria + "] nop' >/dev/null 2>&1",
        &status);
    return status == 0;
  }
  std::string SwayTree() const { return RunCommand("swaymsg -s '" + FSwaySocket + "' -t get_tree 2>&1"); }

 private:
  // The path of the socket in the runtime directory whose name starts
  // with prefix; empty while there is none.
  std::string SocketNamed(const std::string& prefix) const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FRun, ec))
      if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.is_socket()) return entry.path().string();
    return {};
  }

  DesktopUser FUser;
  Shell FShell;
  TempDir FRoot;
  std::string FBin, FRun, FSwaySocket, FWaylandDisplay, FBusAddress, FKeyboardFailure;
  int FKeyPresses = 0;
  // Declared last: ended first, before FRoot goes; the keyboard before the
  // compositor, the compositor before its bus.
  std::unique_ptr<ChildProcess> FBus;
  std::unique_ptr<ChildProcess> FCompositor;
  std::unique_ptr<ChildProcess> FKeyboard;
};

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
  Compositor desktop(*user, c.shell);
  ASSERT_TRUE(desktop.Ready()) << "the compositor did not start:\n" << desktop.Log();

  // The first instance shows its window, which the compositor focuses.
  const Args firstArgs{"first", "a b"};
  auto first = desktop.Start(desktop.Bin(c.program), firstArgs, {kProtocolLog});
  const auto programFocused = [&] {
    return sway ? desktop.SwayMatches(first->Pid(), "con_id=__focused__")
                : HasKeyboard(first->Stderr()).value_or(false);
  };
  ASSERT_TRUE(WaitUntil(programFocused, Scaled(20s)))
      << "the program's window never had the focus\n"
      << (sway ? desktop.SwayTree() : desktop.Log()) << "\nprogram: " << first->Stderr().substr(0, 20000);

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
    return sway ? desktop.SwayMatches(launcher->Pid(), "con_id=__focused__") : LauncherHasKeyboard(launcher->Stdout());
  };
  if (c.programFocused) {
    EXPECT_TRUE(WaitUntil(programFocused, Scaled(10s))) << (sway ? desktop.SwayTree() : launcher->Stdout());
    // The launcher hears that it lost the keyboard on its own connection,
    // possibly after the program heard that it got it.
    WaitUntil([&] { return !launcherFocused(); }, Scaled(10s));
  } else {
    WaitUntil(programFocused, Scaled(2s));
  }
  EXPECT_EQ(programFocused(), c.programFocused) << (sway ? desktop.SwayTree() : launcher->Stdout());
  EXPECT_EQ(launcherFocused(), !c.programFocused) << (sway ? desktop.SwayTree() : launcher->Stdout());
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
