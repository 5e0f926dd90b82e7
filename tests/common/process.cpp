/*
 * Runs programs for the tests and observes them from outside. A child's output goes to two
 * temporary files that are read afresh on each request, so a test can look at it while the child
 * still runs. Wait alone reaps the child, and the status it stores tells Running, Kill and the
 * destructor whether the pid still belongs to it. The remaining helpers ask the system about
 * processes and windows through /proc and shell commands such as xdotool and xclip.
 */
#include "tests/common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/common/text.h"

extern char** environ;

namespace testing_support {
namespace {
// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A variable set to the empty string counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv, Group group) {
  static int counter = 0;
  // The pid keeps test processes apart and the counter the children of one: the second child of
  // process 812 writes to uitest-812-2.out.
  std::string base = std::filesystem::temp_directory_path().string() + "/uitest-" + std::to_string(getpid()) + "-" +
                     std::to_string(++counter);
  FOutPath = base + ".out";
  FErrPath = base + ".err";

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The first "=" splits an entry, so "A=b=c" sets A to "b=c"; "A=" removes A from the child's
  // environment.
  for (const std::string& entry : extraEnv) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (value.empty())
      env.erase(key);
    else
      env[key] = value;
  }
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // The pointers are taken once envStrings is complete, since a growing vector could move its
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (group == Group::Own) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group named after the child
  }
  // There is no PATH search here, so program must be a path. The error comes back as the result,
  // not in errno.
  int rc = posix_spawn(&FPid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  if (!FStatus) {
    // SIGKILL cannot be caught, and the Wait after it reaps the child so that no zombie remains.
    kill(FPid, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  std::remove(FOutPath.c_str());
  std::remove(FErrPath.c_str());
}

// The status is kept because a child can be reaped just once. Each round asks before it checks the
// time, so a timeout of 0 still gets one look, which Running relies on.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (FStatus) return FStatus;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
      // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return FStatus;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    struct timespec ts {
      0, 5 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
}

bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::Kill(int signal) {
  // Once the child is reaped, the system may give its pid to another process, which must not get
  // the signal.
  if (!FStatus) kill(FPid, signal);
}

std::string ChildProcess::Stdout() const { return ReadFile(FOutPath); }
std::string ChildProcess::Stderr() const { return ReadFile(FErrPath); }

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  // The whole output is searched, so text printed before the call counts too.
  return WaitUntil([&] { return Stdout().find(text) != std::string::npos; }, timeout);
}

TempDir::TempDir() {
  std::string templ = std::filesystem::temp_directory_path().string() + "/uitest-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, hence the writable buffer.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FPath = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code remove_all reports failure without throwing, which in a destructor would
  // end the test program.
  std::filesystem::remove_all(FPath, ec);
}

bool BlockedInPoll(pid_t pid, pid_t tid) {
  const std::string dir = "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : "");
  long number = -1;
  // The file starts with a call number while the thread is blocked in one; for a running thread it
  // holds a word, the extraction fails and the answer is false.
  std::ifstream(dir + "/syscall") >> number;
  return number == SYS_poll || number == SYS_ppoll;
}

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n-1 of the hexadecimal mask: SIGTERM (15) is bit 14, so a mask of 4000 gives
    // true.
    return (caught >> (signal - 1)) & 1;
  }
  return false;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // -1 stands for a shell that did not exit normally.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<ChildProcess*> ReleaseStarts(const std::string& gate,
                                         const std::vector<std::unique_ptr<ChildProcess>>& starts,
                                         const std::string& role) {
  // The temporary stream closes at the end of this statement, so the gate file is complete before
  // the waiting begins.
  std::ofstream(gate).put('\n');
  std::vector<ChildProcess*> found;
  for (const auto& p : starts) {
    // One start that stays silent makes the whole result empty, whatever was found before it.
    if (!WaitUntil([&] { return !p->Stdout().empty(); })) return {};
    // The newline makes role match the entire first line: "first" does not match "first2".
    if (p->Stdout().rfind(role + "\n", 0) == 0) found.push_back(p.get());
  }
  return found;
}

std::string BuildDir() { return EnvOr("UI_BUILD_DIR", "build/linux"); }
std::string AppDir() { return EnvOr("UI_APP_DIR", BuildDir() + "/app"); }
std::string HelpersDir() { return EnvOr("UI_TEST_HELPERS", BuildDir() + "/tests/programs"); }

// The window ids that an xdotool search prints, one to a line.
static std::vector<std::string> WindowIds(const std::string& search) {
  std::vector<std::string> ids = SplitLines(RunCommand("xdotool search " + search + " 2>/dev/null"));
  std::erase(ids, "");
  return ids;
}

std::vector<std::string> VisibleWindowsOfPid(pid_t pid) {
  return WindowIds("--onlyvisible --pid " + std::to_string(pid));
}

std::vector<std::string> VisibleWindowsNamed(const std::string& name) {
  // xdotool takes the name as a regular expression; the anchors demand the whole title, and
  // special characters in name keep their meaning.
  return WindowIds("--onlyvisible --name '^" + name + "$'");
}

bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

void HideDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

std::vector<std::string> MemoLines(const std::string& window) {
  static int reads = 0;
  std::string sentinel = "empty-" + std::to_string(::getpid()) + "-" + std::to_string(++reads);
  // The clipboard first gets a text unique to this read, so that an earlier copy is not taken for
  // the memo's. The redirection matters: a background xclip holding the pipe open would keep
  // RunCommand reading.
  RunCommand("printf '%s' " + sentinel + " | xclip -selection clipboard -i -loops 1 >/dev/null 2>&1 &");
  std::string text;
  bool copied = WaitUntil(
      [&] {
        // The memo sits at 40,32 (231x114) in the client area.
        RunCommand("xdotool mousemove --window " + window + " 150 80 click 1 key --window " + window +
                   " ctrl+a ctrl+c");
        // A long listing comes in pieces (INCR), which take a while on a
        // busy machine; a read cut short by the time limit is no reading.
        int status = -1;
        text = RunCommand("timeout 20 xclip -o -selection clipboard 2>/dev/null", &status);
        return status == 0 && text != sentinel && !text.empty();
      },
      std::chrono::seconds(60));
  // An empty memo and a failed copy look alike: both give an empty list after the time limit.
  return copied ? SplitLines(text) : std::vector<std::string>{};
}

}  // namespace testing_support
