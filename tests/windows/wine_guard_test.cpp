// The single-instance program under Wine: later starts forward their
// parameters to the running instance and end without a window; a peer that
// speaks only the window protocol reaches it too; simultaneous starts give
// one window. The test client starts the processes with exact command lines
// and watches the desktop's windows while they run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HexDecode;
using wine_support::EditLines;
using wine_support::Field;
using wine_support::Fields;
using wine_support::Joined;
using wine_support::kFormClass;
using wine_support::Limit;
using wine_support::Listing;
using wine_support::WineSession;
using Lines = std::vector<std::string>;

constexpr const char* kServerClass = "KELMsgWindowCls";
constexpr const char* kServerName = "tuniqueinstance_Test";

// The memo listings the client read, in order.
std::vector<Lines> Memos(const Lines& output) {
  std::vector<Lines> memos;
  for (const std::string& hex : Fields(output, "memo")) memos.push_back(EditLines(HexDecode(hex)));
  return memos;
}

class WindowsGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WineSession& wine = WineSession::Get();
    if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
    ASSERT_EQ(wine.SetupError(), "");
    FExe = WineSession::WindowsPath(wine.Program());
  }

  static WineSession& Wine() { return WineSession::Get(); }

  // Runs the client; fails the test when it reports an error.
  Lines Client(const Lines& commands) {
    int code = -1;
    Lines output = Wine().Client(commands, &code);
    EXPECT_EQ(code, 0) << Joined(output);
    return output;
  }

  std::string FExe;
};

// A second start, with parameters and without, ends with exit code 0 and
// shows no window; the first instance's listing becomes the forwarded one,
// and its window comes to the front.
TEST_F(WindowsGuardTest, LaterStartsForwardTheirParametersAndShowNoWindow) {
  auto first = Wine().Start(Wine().Program(), {"first"});
  Lines output = Client({"find", kFormClass, "Form1", "memo",
                         // a window of the client's own takes the foreground
                         "steal-focus", "start", FExe, "uniqueinstance-demo.exe a \"\" c", "wait-exit", "memo",
                         "foreground", "start", FExe, "uniqueinstance-demo.exe", "wait-exit", "memo", "windows",
                         kFormClass, "Form1", "windows", kServerClass, kServerName, "click", "Close"});
  const std::vector<Lines> memos = Memos(output);
  ASSERT_EQ(memos.size(), 3u) << Joined(output);
  EXPECT_EQ(memos[0], Listing("FormCreate", {"first"}));
  EXPECT_EQ(memos[1], (Lines{"UniInstanceOtherInstance", "ParamCount: 3", "Parameter 1/3: \"a\"", "Parameter 2/3: \"\"",
                             "Parameter 3/3: \"c\""}));
  EXPECT_EQ(memos[2], (Lines{"UniInstanceOtherInstance", "ParamCount: 0"}));
  EXPECT_EQ(Fields(output, "exit"), (Lines{"0", "0"})) << Joined(output);
  EXPECT_EQ(Fields(output, "shown"), (Lines{"0", "0"})) << "a later start showed a window\n" << Joined(output);
  // "own" when the client's window took the foreground, then "window".
  EXPECT_EQ(Fields(output, "foreground"), (Lines{"own", "window"}))
      << "the forwarded start did not bring the first instance to the front\n"
      << Joined(output);
  // One visible main window; one hidden server window.
  EXPECT_EQ(Fields(output, "windows"), (Lines{"1 1", "0 1"})) << Joined(output);
  EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
}

// A later start allows the running instance's process to take the
// foreground before it sends: Wine does not hold the foreground back from
// any process, so the effect cannot show here, but its relay trace lists
// each call into user32 with its arguments. The trace takes the calls named
// in the prefix's RelayInclude value, which only traced processes read.
TEST_F(WindowsGuardTest, ALaterStartAllowsTheRunningInstanceToComeToTheFrontBeforeItSends) {
  const std::string key = "HKCU\\Software\\Wine\\Debug";
  auto reg =
      Wine().Start("reg", {"add", key, "/v", "RelayInclude", "/d",
                           "user32.FindWindowExW;user32.AllowSetForegroundWindow;user32.SendMessageTimeoutA", "/f"});
  ASSERT_EQ(reg->Wait(Limit(30s)), 0) << reg->Stdout() << reg->Stderr();
  auto first = Wine().Start(Wine().Program(), {});
  Lines output = Client({"find", kFormClass, "Form1", "pid"});
  auto later = Wine().Start(Wine().Program(), {"traced"}, {"WINEDEBUG=+relay"});
  std::optional<int> code = later->Wait(Limit(60s));
  Client({"find", kFormClass, "Form1", "close"});
  EXPECT_EQ(first->Wait(Limit(30s)), 0);
  reg = Wine().Start("reg", {"delete", key, "/v", "RelayInclude", "/f"});
  reg->Wait(Limit(30s));
  ASSERT_EQ(code, 0) << later->Stderr();

  // The calls in order: the server window found (a window of the class
  // with that title, FindWindowExW), the first instance's process allowed,
  // then WM_COPYDATA (0x4a) sent to that window (with the bounded wait of
  // a later start).
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08lx", std::stoul(Field(output, "pid")));
  Lines calls;
  std::string window;
  for (const std::string& line : testing_support::SplitLines(later->Stderr())) {
    const std::string found = "Ret  user32.FindWindowExW() retval=";
    std::size_t at = line.find(found);
    if (at != std::string::npos && line.substr(at + found.size(), 8) != "00000000")
      window = line.substr(at + found.size(), 8);
    at = line.find("Call user32.");
    if (at != std::string::npos) calls.push_back(line.substr(at + 5, line.find(" ret=") - at - 5));
  }
  ASSERT_FALSE(calls.empty()) << "no relay trace:\n" << later->Stderr().substr(0, 4000);
  ASSERT_FALSE(window.empty()) << Joined(calls);
  const std::string allow = "user32.AllowSetForegroundWindow(" + std::string(pid) + ")";
  const auto allowed = std::find(calls.begin(), calls.end(), allow);
  const auto sent = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.rfind("user32.SendMessageTimeoutA(" + window + ",0000004a,", 0) == 0;
  });
  EXPECT_NE(allowed, calls.end()) << "no " << allow << " in\n" << Joined(calls);
  EXPECT_NE(sent, calls.end()) << Joined(calls);
  EXPECT_LT(allowed, sent) << Joined(calls);
}

// The same watch sees the first instance's window: the watch that finds no
// window of a later start would find one.
TEST_F(WindowsGuardTest, TheWindowWatchSeesAFirstStartsWindow) {
  Lines output =
      Client({"start", FExe, "uniqueinstance-demo.exe solo", "find", kFormClass, "Form1", "close", "wait-exit"});
  EXPECT_EQ(Field(output, "exit"), "0") << Joined(output);
  EXPECT_EQ(Field(output, "shown"), "1") << Joined(output);
}

// A peer that speaks only the window protocol (FindWindowA with the class
// and the server ID, one WM_COPYDATA with type 2 and the bytes x|y|, no
// terminator) makes the first instance list x and y; the window procedure
// answers 1.
TEST_F(WindowsGuardTest, TheRawWireRecordOfAForeignPeerIsListed) {
  auto first = Wine().Start(Wine().Program(), {});
  Lines output = Client({"find", kFormClass, "Form1", "copydata", kServerClass, kServerName, "2", "787c797c", "memo",
                         // more fields than the type announces, and a
                         // negative type that no start of the program sends
                         "copydata", kServerClass, kServerName, "1", "707c717c", "memo", "copydata", kServerClass,
                         kServerName, "-1", "7a7c", "memo", "close"});
  const std::vector<Lines> memos = Memos(output);
  ASSERT_EQ(memos.size(), 3u) << Joined(output);
  EXPECT_EQ(memos[0], Listing("UniInstanceOtherInstance", {"x", "y"}));
  EXPECT_EQ(memos[1], Listing("UniInstanceOtherInstance", {"p|q"}));
  EXPECT_EQ(memos[2], memos[1]) << "a message with a negative type is no parameter list";
  EXPECT_EQ(Fields(output, "answer"), (Lines{"1", "1", "1"}));
  EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
}

// A parameter list far longer than a command line can hold, sent by a peer
// that speaks only the window protocol: the first instance answers within a
// bound that a listing redrawn line by line (hours for this many) cannot
// meet, and its EDIT control holds the whole listing.
TEST_F(WindowsGuardTest, ALongParameterListIsShownWholeWithoutFreezingTheWindow) {
  constexpr int kCount = 100000;
  auto first = Wine().Start(Wine().Program(), {});
  Lines output = Client({"find", kFormClass, "Form1", "copydata-list", kServerClass, kServerName,
                         std::to_string(kCount), "memo", "close"});
  EXPECT_EQ(Fields(output, "answer"), Lines{"1"}) << Field(output, "error");
  Lines params;
  for (int k = 1; k <= kCount; ++k) params.push_back("p" + std::to_string(k));
  const Lines expected = Listing("UniInstanceOtherInstance", params);
  const std::vector<Lines> memos = Memos(output);
  ASSERT_EQ(memos.size(), 1u) << Field(output, "error");
  const Lines& shown = memos[0];
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_EQ(shown[1], expected[1]);
  EXPECT_EQ(shown[2], expected[2]);
  EXPECT_EQ(shown.back(), expected.back());
  auto mismatch = std::mismatch(shown.begin(), shown.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == shown.end())
      << "line " << (mismatch.first - shown.begin()) << " shows " << *mismatch.first << " for " << *mismatch.second;
  EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
}

// Once the first instance has closed, its server window is gone and the
// next start is a first instance again, with a window of its own.
TEST_F(WindowsGuardTest, AfterTheFirstInstanceClosesTheNextStartIsFirstAgain) {
  Lines output = Client({"start",     FExe,         "uniqueinstance-demo.exe one",
                         "find",      kFormClass,   "Form1",
                         "click",     "Close",      "wait-exit",
                         "windows",   kServerClass, kServerName,
                         "start",     FExe,         "uniqueinstance-demo.exe two",
                         "find",      kFormClass,   "Form1",
                         "memo",      "windows",    kServerClass,
                         kServerName, "close",      "wait-exit"});
  EXPECT_EQ(Fields(output, "exit"), (Lines{"0", "0"})) << Joined(output);
  EXPECT_EQ(Fields(output, "windows"), (Lines{"0 0", "0 1"})) << Joined(output);
  const std::vector<Lines> memos = Memos(output);
  ASSERT_EQ(memos.size(), 1u) << Joined(output);
  EXPECT_EQ(memos[0], Listing("FormCreate", {"two"}));
}

// A running instance that goes away when a later start's parameters come
// (it was stopping) did not take them: the start holds the election again
// and, with nobody else running, becomes the first instance itself, its
// window listing its own parameters. The peer holds the server name and
// goes away in each way a stopping instance can meet the message: its
// window destroyed while the procedure runs (answer 0), its transport
// detached (answer 0), or its window gone before the message was delivered.
TEST_F(WindowsGuardTest, AStartWhoseInstanceGoesAwayBeforeHandlingItBecomesTheFirstInstance) {
  for (const char* how : {"destroy", "detach", "undelivered"}) {
    SCOPED_TRACE(how);
    auto peer = Wine().Start(Wine().Helper("winmsg_peer"), {"server", kServerName, "--vanish", how});
    ASSERT_TRUE(peer->WaitForOutput("ready", Limit(60s))) << peer->Stdout() << peer->Stderr();
    Lines output = Client({"start", FExe, "uniqueinstance-demo.exe own \"x y\"", "find", kFormClass, "Form1", "memo",
                           "windows", kServerClass, kServerName, "close", "wait-exit"});
    EXPECT_EQ(peer->Wait(Limit(30s)), 0) << peer->Stdout() << peer->Stderr();
    EXPECT_THAT(peer->Stdout(), ::testing::HasSubstr(std::string("gone ") + how));
    const std::vector<Lines> memos = Memos(output);
    EXPECT_EQ(memos.size(), 1u) << Joined(output);
    if (memos.size() == 1) EXPECT_EQ(memos[0], Listing("FormCreate", {"own", "x y"}));
    // Its own server window, hidden, is the only one of the name.
    EXPECT_EQ(Field(output, "windows"), "0 1") << Joined(output);
    EXPECT_EQ(Field(output, "exit"), "0") << Joined(output);
  }
}

// Eight starts let go at one moment: one shows the window, the other seven
// forward their parameters and end with exit code 0 without a window; the
// window lists a forwarded start's parameter.
TEST_F(WindowsGuardTest, EightSimultaneousStartsGiveExactlyOneWindow) {
  constexpr int kStarts = 8;
  Lines output = Client({"start-many", std::to_string(kStarts), FExe, "uniqueinstance-demo.exe", "wait-exits",
                         std::to_string(kStarts - 1), "find", kFormClass, "Form1", "windows", kFormClass, "Form1",
                         "windows", kServerClass, kServerName, "memo", "close", "wait-exits", std::to_string(kStarts)});
  // The first wait-exits: seven ended with 0, one runs.
  const Lines started = Fields(output, "started");
  ASSERT_EQ(started.size(), static_cast<std::size_t>(kStarts)) << Joined(output);
  const Lines running = Fields(output, "running");
  ASSERT_EQ(running.size(), 1u) << Joined(output);
  const std::string winner = running[0];
  Lines exits = Fields(output, "exit");
  ASSERT_EQ(exits.size(), static_cast<std::size_t>(2 * kStarts - 1)) << Joined(output);
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(kStarts); ++i)
    EXPECT_EQ(exits[i].substr(exits[i].find(' ') + 1), "0") << exits[i];
  EXPECT_EQ(Fields(output, "windows"), (Lines{"1 1", "0 1"})) << Joined(output);
  // The window is the running one's, and it lists another start's
  // parameter: a forwarded listing.
  const std::vector<Lines> memos = Memos(output);
  ASSERT_EQ(memos.size(), 1u) << Joined(output);
  ASSERT_EQ(memos[0].size(), 3u) << Joined(memos[0]);
  EXPECT_EQ(memos[0][0], "UniInstanceOtherInstance");
  EXPECT_EQ(memos[0][1], "ParamCount: 1");
  EXPECT_NE(memos[0][2], "Parameter 1/1: \"s" + winner + "\"");
  EXPECT_EQ(memos[0][2].rfind("Parameter 1/1: \"s", 0), 0u) << memos[0][2];
  // The second wait-exits: every start ended with 0; only the one that
  // stayed was ever seen with a window.
  for (int k = 1; k <= kStarts; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_NE(std::find(exits.begin() + (kStarts - 1), exits.end(), n + " 0"), exits.end()) << Joined(output);
    const Lines shown = Fields(output, "shown");
    EXPECT_NE(std::find(shown.begin() + kStarts, shown.end(), n + (n == winner ? " 1" : " 0")), shown.end())
        << "start " << n << "\n"
        << Joined(output);
  }
}

// Starts that lose to a winner whose server window comes late (here a peer
// holds the name for some seconds before its window is made, as a loaded or
// emulated machine may: 4 s for each window its thread makes, well within
// the start's 15 s bound, past which a start reports that the instance does
// not respond) wait for it as long as it holds the name, then forward their
// parameters and end with exit code 0, without a window.
TEST_F(WindowsGuardTest, StartsThatLoseToASlowWinnerWaitForItAndForward) {
  constexpr int kStarts = 7;
  auto winner = Wine().Start(Wine().Helper("winmsg_peer"), {"server", kServerName, "--slow-start", "4000"});
  ASSERT_TRUE(winner->WaitForOutput("starting", Limit(60s))) << winner->Stdout() << winner->Stderr();
  Lines output = Client(
      {"start-many", std::to_string(kStarts), FExe, "uniqueinstance-demo.exe", "wait-exits", std::to_string(kStarts)});
  Lines exits = Fields(output, "exit");
  ASSERT_EQ(exits.size(), static_cast<std::size_t>(kStarts)) << Joined(output) << winner->Stdout();
  for (const std::string& exit : exits) EXPECT_EQ(exit.substr(exit.find(' ') + 1), "0") << Joined(output);
  for (const std::string& shown : Fields(output, "shown"))
    EXPECT_EQ(shown.substr(shown.find(' ') + 1), "0") << "a start showed a window\n" << Joined(output);
  EXPECT_TRUE(winner->WaitForOutput("ready", Limit(30s))) << winner->Stdout();
  std::string out = winner->Stdout();
  int received = 0;
  for (std::size_t at = 0; (at = out.find("message type=1 ", at)) != std::string::npos; ++at) ++received;
  EXPECT_EQ(received, kStarts) << out;
}

// A start that lost the election looks for the winner's window less and
// less often while the winner holds the name and still makes its window:
// seven losers looking every few milliseconds took so much of a slow
// machine that the winner missed the bound and each of them gave up with
// an error dialog. Each look probes the winner's mutex once (OpenMutexA),
// which the relay trace of one start counts; the peer holds the name for
// some seconds (4 s for each window its thread makes) before its server
// window is there, well within the start's bound. A look every 50 ms is
// more than the start may take; one every 5 ms, the old rate, is far more.
TEST_F(WindowsGuardTest, AStartWaitingForASlowWinnerLooksLessAndLessOften) {
  const std::string key = "HKCU\\Software\\Wine\\Debug";
  auto reg = Wine().Start("reg", {"add", key, "/v", "RelayInclude", "/d", "OpenMutexA", "/f"});
  ASSERT_EQ(reg->Wait(Limit(30s)), 0) << reg->Stdout() << reg->Stderr();
  auto winner = Wine().Start(Wine().Helper("winmsg_peer"), {"server", kServerName, "--slow-start", "4000"});
  ASSERT_TRUE(winner->WaitForOutput("starting", Limit(60s))) << winner->Stdout() << winner->Stderr();
  const auto started = std::chrono::steady_clock::now();
  auto later = Wine().Start(Wine().Program(), {"patient"}, {"WINEDEBUG=+relay"});
  const std::optional<int> code = later->Wait(Limit(60s));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  reg = Wine().Start("reg", {"delete", key, "/v", "RelayInclude", "/f"});
  reg->Wait(Limit(30s));
  const std::string& trace = later->Stderr();
  EXPECT_EQ(code, 0) << trace.substr(trace.size() > 4000 ? trace.size() - 4000 : 0);
  EXPECT_TRUE(winner->WaitForOutput("message type=1 ", Limit(30s))) << winner->Stdout();

  int looks = 0;
  for (const std::string& line : testing_support::SplitLines(trace))
    if (line.find("Call ") != std::string::npos && line.find(".OpenMutexA(") != std::string::npos) ++looks;
  ASSERT_GT(looks, 0) << "no relay trace of OpenMutexA:\n" << trace.substr(0, 4000);
  EXPECT_LE(looks, waited.count() / 50 + 10) << "in " << waited.count() << " ms";
}

}  // namespace
