// The finished program when the running instance does not respond: a later
// start gives up after a bounded time and says so in a dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include "tests/common/process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(HungInstance, ALaterStartShowsThatTheInstanceDoesNotRespondAndEndsWithoutItsWindow) {
  ASSERT_TRUE(HasDisplay()) << "this test needs an X display (scripts/test starts Xvfb)";
  TempDir runtime;
  chmod(runtime.Path().c_str(), 0700);
  const Args env{"XDG_RUNTIME_DIR=" + runtime.Path()};
  const std::string program = AppDir() + "/uniqueinstance-demo";

  // Stopped below, so started as a shell starts a job: in a process group
  // of its own (ChildProcess::Group says why).
  ChildProcess first(program, {"first"}, env, ChildProcess::Group::Own);
  ASSERT_TRUE(WaitUntil([&] { return VisibleWindowsOfPid(first.Pid()).size() == 1; })) << first.Stderr();
  first.Kill(SIGSTOP);  // as Ctrl+Z in its terminal does

  ChildProcess later(program, {"lost"}, env);
  std::vector<std::string> dialogs;
  bool shown = WaitUntil([&] { return (dialogs = VisibleWindowsOfPid(later.Pid())).size() == 1; }, 60s);
  first.Kill(SIGCONT);
  ASSERT_TRUE(shown) << later.Stderr();
  EXPECT_EQ(RunCommand("xdotool getwindowname " + dialogs[0]), "uniqueinstance-demo\n")
      << "the error dialog, captioned with the title: never a second main window";
  EXPECT_THAT(later.Stderr(), ::testing::HasSubstr("uniqueinstance-demo: : Server with ID tuniqueinstance_Test does "
                                                   "not respond; the message was not delivered."));
  int status = -1;
  RunCommand(HelpersDir() + "/xclose " + dialogs[0], &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(later.Wait(15s), 1);
  EXPECT_EQ(VisibleWindowsNamed("Form1").size(), 1u);

  // The instance resumed and takes the next start.
  ChildProcess next(program, {"next"}, env);
  EXPECT_EQ(next.Wait(30s), 0) << next.Stderr();
  first.Kill(SIGTERM);
}

}  // namespace
