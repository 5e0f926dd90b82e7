// Test support: real child processes, temporary directories, X windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/display.h"

namespace testing_support {

// A child process with its standard output and error captured to files.
class ChildProcess {
 public:
  // Which process group the child is in.
  enum class Group {
    // This process's: what ends the test's group (Ctrl+C in its terminal)
    // ends the child too.
    Shared,
    // One of its own, as a job that a shell starts is. A child that a test
    // stops (SIGSTOP, as Ctrl+Z in a terminal stops a job) must be in one.
    // Stopped in the shared group, it is hung up (SIGHUP, then SIGCONT,
    // from the kernel) once that group is orphaned, that is once no member
    // has a parent outside it in the same session: when the shell that
    // started the test in the background ends while the test runs, say. A
    // group of its own is held to the session by this process, its parent,
    // for as long as this process lives.
    Own,
  };

  // Starts program with args (not counting argv[0]). extraEnv entries are
  // NAME=VALUE, added to (or replacing in) this process's environment;
  // an entry "NAME=" with nothing after the sign removes NAME.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}, Group group = Group::Shared);
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Waits for the exit; the exit code, 128+signal for a signal, or nothing
  // on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool Running();
  void Kill(int signal);
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the child's standard output holds text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
  std::string FOutPath, FErrPath;
};

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Whether a process (or one thread of it, tid) is blocked in poll() now:
// a client that has sent and waits for its answer, say.
bool BlockedInPoll(pid_t pid, pid_t tid = 0);
// Whether a process has a handler of its own for signal now.
bool CatchesSignal(pid_t pid, int signal);

// Runs a shell command; its standard output, and the exit code via status.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Polls until pred() holds or timeout passes.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    struct timespec ts {
      0, 20 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  return pred();
}

// Creates the file gate, which releases starts held by the guard probe's
// --wait-for, and waits until each start has printed its role line. Returns
// the starts whose role is role; none when a start printed nothing in time.
std::vector<ChildProcess*> ReleaseStarts(const std::string& gate,
                                         const std::vector<std::unique_ptr<ChildProcess>>& starts,
                                         const std::string& role);

// The build directories, from the environment ctest gives every test.
std::string BuildDir();
std::string AppDir();
std::string HelpersDir();

// X helpers (xdotool on the DISPLAY of this process). Window ids as decimal.
std::vector<std::string> VisibleWindowsOfPid(pid_t pid);
std::vector<std::string> VisibleWindowsNamed(const std::string& name);
// The program's memo as its window shows it, copied out through the
// clipboard the way a user would: click into it, select all, copy. No lines
// when nothing could be copied (the program's memo is never empty).
std::vector<std::string> MemoLines(const std::string& window);

}  // namespace testing_support
