// A Wayland desktop of a test's own, for the tests that watch a window come
// to the front on a real compositor (sway, mutter or KWin, headless) with a
// launcher that starts a later instance with an xdg-activation token: the
// compositor, the user that runs it, and where the keyboard focus is.
//
// sway refuses to run as root, and mutter wants a user's session: a test
// run by root runs the compositor and every program as an unprivileged user
// of its own, from copies of the programs in the test's directory (the
// build tree may be in a directory that user cannot enter).
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/time_scale.h"

namespace testing_support {

// The helpers (tests/programs) every such test runs: the launcher, and the
// keyboard a headless mutter's seat lacks.
inline constexpr const char* kLauncher = "activation_launcher";
inline constexpr const char* kKeyboard = "mutter_keyboard";
// Makes libwayland log the protocol of a connection to standard error.
inline constexpr const char* kProtocolLog = "WAYLAND_DEBUG=client";
// sway's criterion for the container that has the focus.
inline constexpr const char* kFocusedCriterion = "con_id=__focused__";

inline std::chrono::milliseconds Scaled(std::chrono::milliseconds wait) { return wait * TimeScale(); }

// The user that runs the desktop: this one, or when this is root (which
// sway refuses), a system user made for it once.
struct DesktopUser {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

inline std::optional<DesktopUser> FindDesktopUser(std::string* error) {
  constexpr const char* kUser = "uitest-wayland";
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

// What sway does with an activation request that carries a valid token
// (its focus_on_window_activation setting): give the focus, or only mark
// the window urgent (sway's default). mutter gives the focus.
enum class Policy { Focus, Urgent };

// Where a Wayland client's keyboard focus is, from the protocol log of its
// connection (kProtocolLog): the last wl_keyboard enter or leave event it
// received. Nothing while it has received neither.
inline std::optional<bool> HasKeyboard(const std::string& log) {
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
inline bool LauncherHasKeyboard(const std::string& out) {
  const std::size_t left = out.rfind("keyboard left\n");
  const std::size_t entered = out.rfind("keyboard entered\n");
  return left == std::string::npos || (entered != std::string::npos && entered > left);
}

// What a test's desktop runs: its programs (copied beside the launcher and
// the keyboard), more of every process's environment, and how mutter and
// KWin start. A display is the socket the compositor is told to make;
// where it is empty, the compositor names its own "wayland-…".
struct DesktopSetup {
  std::vector<std::string> programs;
  std::vector<std::string> env;
  std::vector<std::string> mutterArgs;
  std::string mutterDisplay;
  std::vector<std::string> kwinArgs;
  std::string kwinDisplay;
};

// A headless compositor of the test's own, with its private runtime
// directory (mutter and KWin with their own session bus, mutter with a
// remote-desktop keyboard), ended with everything it runs when the object
// goes.
class Compositor {
 public:
  using Args = std::vector<std::string>;

  Compositor(const DesktopUser& user, Shell shell, Policy policy, const DesktopSetup& setup)
      : FUser(user), FShell(shell), FEnv(setup.env) {
    namespace fs = std::filesystem;
    chmod(FRoot.Path().c_str(), 0755);
    FBin = FRoot.Path() + "/bin";
    FRun = FRoot.Path() + "/run";
    fs::create_directory(FBin);
    // Copies the user can read wherever the build tree is; the program
    // finds its module beside itself.
    Args programs = setup.programs;
    programs.push_back(HelpersDir() + "/" + kLauncher);
    programs.push_back(HelpersDir() + "/" + kKeyboard);
    for (const std::string& from : programs) fs::copy_file(from, FBin + "/" + fs::path(from).filename().string());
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
      // sway names its socket itself ("wayland-1"), in the test's private
      // runtime directory.
      WaitUntil([&] { return !SocketNamed("sway-ipc.").empty() && !SocketNamed("wayland-").empty(); },
                Scaled(std::chrono::seconds(15)));
      FSwaySocket = SocketNamed("sway-ipc.");
      FWaylandDisplay = fs::path(SocketNamed("wayland-")).filename().string();
      return;
    }
    // mutter owns its D-Bus interfaces on a session bus: one of its own;
    // KWin too.
    const std::string bus = FRun + "/bus";
    FBus = Start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
    if (!WaitUntil([&] { return fs::is_socket(bus); }, Scaled(std::chrono::seconds(10)))) return;
    FBusAddress = "unix:path=" + bus;
    std::string display;
    if (shell == Shell::Mutter) {
      FCompositor = Start("mutter", setup.mutterArgs);
      display = setup.mutterDisplay;
    } else {
      // KWin runs from a copy without the file capability: the installed
      // binary carries cap_sys_resource, and where the capability bounding
      // set lacks it (a container's, say) the kernel refuses to exec it at
      // all; the copy is named as KWin's platform plugin wants the binary.
      fs::create_directory(FBin + "/kwin");
      fs::copy_file("/usr/bin/kwin_wayland", FBin + "/kwin/kwin_wayland");
      FCompositor = Start(FBin + "/kwin/kwin_wayland", setup.kwinArgs);
      display = setup.kwinDisplay;
    }
    const auto socket = [&] {
      return display.empty()                       ? fs::path(SocketNamed("wayland-")).filename().string()
             : fs::is_socket(FRun + "/" + display) ? display
                                                   : std::string();
    };
    if (!WaitUntil([&] { return !socket().empty(); }, Scaled(std::chrono::seconds(20)))) return;
    FWaylandDisplay = socket();
    if (shell != Shell::Mutter) return;
    auto keyboard = Start(Bin(kKeyboard), {});
    if (keyboard->WaitForOutput("ready\n", Scaled(std::chrono::seconds(20))))
      FKeyboard = std::move(keyboard);
    else
      FKeyboardFailure = keyboard->Stderr();
  }

  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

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

  // A key press and release on mutter's remote-desktop keyboard, in
  // whichever window has the keyboard focus.
  bool PressKey() {
    if (!FKeyboard) return false;
    kill(FKeyboard->Pid(), SIGUSR1);
    return FKeyboard->WaitForOutput("pressed " + std::to_string(++FKeyPresses) + "\n",
                                    Scaled(std::chrono::seconds(10)));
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
    env.insert(env.end(), FEnv.begin(), FEnv.end());
    if (!FLsanOptions.empty()) env.push_back("LSAN_OPTIONS=" + FLsanOptions);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const std::string path = program.find('/') == std::string::npos ? "/usr/bin/" + program : program;
    if (!FUser.switchUser) return std::make_unique<ChildProcess>(path, args, env);
    Args all{"--reuid=" + std::to_string(FUser.uid), "--regid=" + std::to_string(FUser.gid), "--clear-groups", "--",
             path};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/usr/bin/setpriv", all, env);
  }

  // Whether a window of app_id, or of the process pid, matches sway's
  // criteria; asked through sway's IPC, which reads the compositor's own
  // tree.
  bool Matches(const std::string& appId, const std::string& criteria) const {
    return SwayCommand("[app_id=\"^" + appId + "$\" " + criteria + "] nop");
  }
  bool Matches(pid_t pid, const std::string& criteria) const {
    return SwayCommand("[pid=" + std::to_string(pid) + " " + criteria + "] nop");
  }
  bool Focused(const std::string& appId) const { return Matches(appId, kFocusedCriterion); }
  bool Urgent(const std::string& appId) const { return Matches(appId, "urgent=latest"); }
  std::string Tree() const { return RunCommand("swaymsg -s '" + FSwaySocket + "' -t get_tree 2>&1"); }
  bool Focus(const std::string& appId) const {
    return Matches(appId, "") && SwayCommand("[app_id=\"^" + appId + "$\"] focus");
  }

  // The text of the focused window's text field, copied out through the
  // clipboard the way a user would: select all, copy (a virtual keyboard
  // types the keys). Empty when nothing could be copied.
  std::string CopiedText() const {
    Run("wtype", {"-M", "ctrl", "a", "-m", "ctrl", "-M", "ctrl", "c", "-m", "ctrl"});
    return Run("wl-paste", {"--no-newline"});
  }

 private:
  bool SwayCommand(const std::string& command) const {
    int status = -1;
    RunCommand("swaymsg -s '" + FSwaySocket + "' '" + command + "' >/dev/null 2>&1", &status);
    return status == 0;
  }

  // Runs a tool of the desktop's user to its end; its standard output.
  std::string Run(const std::string& program, const Args& args) const {
    auto tool = Start(program, args);
    tool->Wait(Scaled(std::chrono::seconds(10)));
    return tool->Stdout();
  }

  // The path of the socket in the runtime directory whose name starts
  // with prefix; empty while there is none.
  std::string SocketNamed(const std::string& prefix) const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FRun, ec))
      if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.is_socket()) return entry.path().string();
    return {};
  }

  std::string CopiedSuppressions(std::string options) {
    const std::string key = "suppressions=";
    const std::size_t at = options.find(key);
    if (at == std::string::npos) return options;
    const std::size_t start = at + key.size();
    const std::size_t end = options.find(':', start);
    const std::string copy = FBin + "/lsan.supp";
    std::filesystem::copy_file(options.substr(start, end - start), copy);
    return options.replace(start, end == std::string::npos ? std::string::npos : end - start, copy);
  }

  DesktopUser FUser;
  Shell FShell;
  Args FEnv;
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

}  // namespace testing_support
