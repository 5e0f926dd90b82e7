// Ending the program from outside, the way a logout (SIGTERM), Ctrl+C in
// its terminal (SIGINT) and its terminal closing (SIGHUP) do: it ends as its
// Close does, with exit code 0, and leaves neither socket nor lock file in
// its private directory, so the next start is a first instance with its own
// window. A signal the program was started with ignored (nohup, a job the
// shell started with `&`) stays ignored. A start that fails while it is
// asked to end says why on stderr only, without a dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "tests/common/process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Far more than an orderly end takes; a signal that is not handled never
// gives exit code 0 at all.
constexpr auto kEndBound = 15s;

struct SignalCase {
  const char* name;  // as the shell's trap names it
  int signal;
};

const SignalCase kEndSignals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << "SIG" << c.name; }

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; }

// Whether a process has a socket open: a later start then has begun to
// hand over.
bool HoldsASocket(pid_t pid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    char target[64] = "";
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n).rfind("socket:", 0) == 0) return true;
  }
  return false;
}

class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    chmod(FRuntime.Path().c_str(), 0700);
    // A child inherits what this process ignores, and a job that a script
    // starts in the background ignores SIGINT: the starts here begin with
    // every signal at its default unless a case ignores one itself.
    for (const SignalCase& c : kEndSignals) std::signal(c.signal, SIG_DFL);
  }

  Args Env() const { return {"XDG_RUNTIME_DIR=" + FRuntime.Path()}; }
  std::string Demo() const { return AppDir() + "/uniqueinstance-demo"; }

  // A first instance stopped, as Ctrl+Z in its terminal stops it, and a
  // later start that has handed over to it and waits for its answer. Like a
  // job of a shell the instance has a process group of its own, which keeps
  // the kernel from hanging it up while it is stopped.
  struct WaitingStart {
    std::unique_ptr<ChildProcess> first, later;
  };
  WaitingStart StartWaitingOnAStoppedInstance() {
    WaitingStart w;
    w.first = std::make_unique<ChildProcess>(Demo(), Args{"first"}, Env(), ChildProcess::Group::Own);
    EXPECT_FALSE(WindowOf(*w.first).empty());
    w.first->Kill(SIGSTOP);
    w.later = std::make_unique<ChildProcess>(Demo(), Args{"lost"}, Env());
    EXPECT_TRUE(WaitUntil([&] { return HoldsASocket(w.later->Pid()) && BlockedInPoll(w.later->Pid()); }))
        << w.later->Stderr();
    return w;
  }

  // Waits for the one window of a start that should be a first instance.
  std::string WindowOf(ChildProcess& start) {
    std::vector<std::string> ids;
    EXPECT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(start.Pid())).size() == 1; })) << start.Stderr();
    return ids.empty() ? "" : ids[0];
  }

  // The socket and lock files in the private directory of the starts.
  std::vector<std::string> ServerFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FRuntime.Path() + "/simpleipc", ec)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".sock" || ext == ".lock") files.push_back(entry.path().filename().string());
    }
    return files;
  }

  // Sends signal to a running first instance: it ends by itself, with exit
  // code 0, and takes its files with it.
  void EndsCleanlyOn(ChildProcess& instance, int signal) {
    ASSERT_EQ(ServerFiles().size(), 2u) << "a running instance keeps a socket and a lock file";
    instance.Kill(signal);
    EXPECT_EQ(instance.Wait(kEndBound), 0) << instance.Stderr();
    EXPECT_EQ(ServerFiles(), std::vector<std::string>{});
  }

  TempDir FRuntime;
};

class SignalTest : public ProgramEndTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, TheShownInstanceEndsAsItsCloseDoesAndTheNextStartIsAFirstInstance) {
  ChildProcess first(Demo(), {"first"}, Env());
  ASSERT_FALSE(WindowOf(first).empty());
  EndsCleanlyOn(first, GetParam().signal);
  EXPECT_TRUE(WaitUntil([] { return VisibleWindowsNamed("Form1").empty(); }));

  ChildProcess next(Demo(), {"next"}, Env());
  EXPECT_FALSE(WindowOf(next).empty());
  EXPECT_TRUE(next.Running());
  EndsCleanlyOn(next, SIGTERM);
}

// A first instance that never shows its window runs on the program's own
// loop, without the Qt module: the same end.
TEST_P(SignalTest, AFirstInstanceWithoutAWindowEndsTheSameWay) {
  const std::string probe = HelpersDir() + "/guard_probe";
  ChildProcess first(probe, {"--hidden"}, Env());
  ASSERT_TRUE(first.WaitForOutput("first\n")) << first.Stdout() << first.Stderr();
  EndsCleanlyOn(first, GetParam().signal);

  ChildProcess next(probe, {"--hidden"}, Env());
  EXPECT_TRUE(next.WaitForOutput("first\n")) << next.Stdout() << next.Stderr();
  EndsCleanlyOn(next, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalTest, ::testing::ValuesIn(kEndSignals), CaseName);

// A later start that waits for an instance that does not respond (stopped
// here, as Ctrl+Z in its terminal stops it) and gets Ctrl+C meanwhile: it
// gives up as usual and says why on stderr, with exit code 1, but shows no
// dialog that would keep it waiting for a click after it was asked to end.
TEST_F(ProgramEndTest, ALaterStartInterruptedWhileItWaitsShowsNoDialog) {
  WaitingStart w = StartWaitingOnAStoppedInstance();
  if (HasFailure()) return;
  w.later->Kill(SIGINT);
  const std::optional<int> code = w.later->Wait(60s);
  w.first->Kill(SIGCONT);
  EXPECT_EQ(code, 1) << "a dialog waits, or the signal ended the start before it could say why: " << w.later->Stderr();
  EXPECT_THAT(w.later->Stderr(), ::testing::HasSubstr("does not respond"));
  EndsCleanlyOn(*w.first, SIGTERM);
}

// Ctrl+C pressed twice: the second one ends a start that still waits at
// once, as a program that takes no signals ends at the first.
TEST_F(ProgramEndTest, ASecondSignalEndsAWaitingStartAtOnce) {
  WaitingStart w = StartWaitingOnAStoppedInstance();
  if (HasFailure()) return;
  w.later->Kill(SIGINT);
  // The first one has been taken: the start's handler has given way to
  // the signal's default.
  EXPECT_TRUE(WaitUntil([&] { return !CatchesSignal(w.later->Pid(), SIGINT); }));
  w.later->Kill(SIGINT);
  const std::optional<int> code = w.later->Wait(5s);
  w.first->Kill(SIGCONT);
  EXPECT_EQ(code, 128 + SIGINT) << "the start waited on: " << w.later->Stderr();
  EndsCleanlyOn(*w.first, SIGTERM);
}

// Started with the signal ignored, as nohup does for SIGHUP and the shell for
// SIGINT of a background job: the signal leaves the instance running, and
// it still takes a later start; SIGTERM then ends it cleanly.
class IgnoredSignalTest : public SignalTest {};

TEST_P(IgnoredSignalTest, AnIgnoredSignalLeavesTheInstanceRunning) {
  const SignalCase ignored = GetParam();
  ChildProcess first("/bin/sh", {"-c", std::string("trap '' ") + ignored.name + "; exec \"$0\" \"$@\"", Demo(), "x"},
                     Env());
  const std::string window = WindowOf(first);
  ASSERT_FALSE(window.empty());
  first.Kill(ignored.signal);

  // Had the signal been taken, the instance would have closed its window
  // and ended long before its memo, read through the window, could show
  // what the later start handed over.
  ChildProcess later(Demo(), {"later"}, Env());
  EXPECT_EQ(later.Wait(kEndBound), 0) << later.Stderr();
  EXPECT_EQ(MemoLines(window),
            (std::vector<std::string>{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"later\""}));
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(VisibleWindowsOfPid(first.Pid()), std::vector<std::string>{window});
  EndsCleanlyOn(first, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(IgnoredAtStart, IgnoredSignalTest,
                         ::testing::Values(SignalCase{"HUP", SIGHUP}, SignalCase{"INT", SIGINT}), CaseName);

}  // namespace
