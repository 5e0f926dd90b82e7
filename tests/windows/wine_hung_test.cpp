// The Windows program when the running instance does not respond: a later
// start gives up after a bounded time, says so in a message box and ends
// with a non-zero exit code, without a window of its own.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HexDecode;
using wine_support::EditLines;
using wine_support::Field;
using wine_support::Joined;
using wine_support::kFormClass;
using wine_support::Limit;
using wine_support::Listing;
using wine_support::WineSession;
using Lines = std::vector<std::string>;

TEST(WindowsHungInstance, ALaterStartGivesUpAndSaysThatTheInstanceDoesNotRespond) {
  WineSession& wine = WineSession::Get();
  if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
  ASSERT_EQ(wine.SetupError(), "");
  // Stopped below, so started as a shell starts a job: in a process group
  // of its own (ChildProcess::Group says why).
  auto first = wine.Start(wine.Program(), {"first"}, {}, testing_support::ChildProcess::Group::Own);
  int code = -1;
  Lines output = wine.Client({"find", kFormClass, "Form1"}, &code);
  ASSERT_EQ(code, 0) << Joined(output);
  // Under Wine the Windows process is this Linux process: stopping it
  // stops its message loop, as a hung program's would be.
  first->Kill(SIGSTOP);

  auto later = wine.Start(wine.Program(), {"lost"});
  const std::string message = ": Server with ID tuniqueinstance_Test does not respond; the message was not delivered.";
  // The start writes the error to stderr, then shows it. Wine's activation
  // of the box waits on the stopped process, and the start counts as hung
  // for a few seconds after its long send: the box is read once the
  // instance runs again and the box answers.
  bool gaveUp = testing_support::WaitUntil(
      [&] { return later->Stderr().find("uniqueinstance-demo: " + message) != std::string::npos; }, Limit(60s));
  first->Kill(SIGCONT);
  ASSERT_TRUE(gaveUp) << later->Stderr();
  testing_support::WaitUntil(
      [&] {
        output = wine.Client({"find", "#32770", "uniqueinstance-demo", "texts", "Static"}, &code);
        return code == 0;
      },
      Limit(60s));
  ASSERT_EQ(code, 0) << Joined(output) << later->Stderr();
  EXPECT_EQ(HexDecode(Field(output, "text")), message) << Joined(output);
  output = wine.Client({"find", "#32770", "uniqueinstance-demo", "click", "OK"}, &code);
  EXPECT_EQ(code, 0) << Joined(output);
  EXPECT_EQ(later->Wait(Limit(30s)), 1);

  // The instance, running again, never lists the abandoned parameters and
  // takes the next start; no other window of the program appeared.
  output = wine.Client({"find", kFormClass, "Form1", "memo"}, &code);
  EXPECT_EQ(EditLines(HexDecode(Field(output, "memo"))), Listing("FormCreate", {"first"})) << Joined(output);
  output = wine.Client({"start", WineSession::WindowsPath(wine.Program()), "uniqueinstance-demo.exe next", "wait-exit"},
                       &code);
  EXPECT_EQ(Field(output, "exit"), "0") << Joined(output);
  EXPECT_EQ(Field(output, "shown"), "0") << Joined(output);
  output = wine.Client({"find", kFormClass, "Form1", "windows", kFormClass, "Form1", "memo", "close"}, &code);
  EXPECT_EQ(code, 0) << Joined(output);
  EXPECT_EQ(Field(output, "windows"), "1 1") << Joined(output);
  EXPECT_EQ(EditLines(HexDecode(Field(output, "memo"))), Listing("UniInstanceOtherInstance", {"next"}))
      << Joined(output);
  EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
}

}  // namespace
