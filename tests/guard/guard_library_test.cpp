// The guard as a library, between real processes: guard_peer (and, with
// GLib, guard_glib_peer) adopts uniqueinstance::Guard as any program would
// and prints what became of its start and every request it was handed
// (strings as hexadecimal text). Each test has its own scope of server
// names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "channel/messagesize.h"
#include "channel/simpleipc.h"
#include "guard/guard.h"
#include "guard/parammessage.h"
#include "guard/request.h"
#include "tests/common/text.h"
#include "tests/common/time_scale.h"
#include "tests/guard/peer_process.h"

namespace {

using namespace std::chrono_literals;
using guardtest::Peer;
using testing_support::HexEncode;
using testing_support::LinesStartingWith;
using Args = std::vector<std::string>;

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) { return limit * testing_support::TimeScale(); }
std::string Ms(std::chrono::milliseconds limit) { return std::to_string(limit.count()); }

// The line a first instance prints for a request.
std::string RequestLine(int number, const uniqueinstance::Request& r) {
  std::string line = "request " + std::to_string(number) + " count=" + std::to_string(r.arguments.size()) + " args=";
  for (std::size_t i = 0; i < r.arguments.size(); ++i) line += (i ? "," : "") + HexEncode(r.arguments[i]);
  line += " cwd=" + HexEncode(r.workingDirectory) + " env=";
  for (std::size_t i = 0; i < r.environment.size(); ++i)
    line += (i ? "," : "") + r.environment[i].first + ":" + HexEncode(r.environment[i].second);
  return line + " startup=" + HexEncode(r.startupId) + " token=" + HexEncode(r.activationToken);
}

std::string DeliveredLine(bool replied, int status, const std::string& text) {
  return "delivered replied=" + std::string(replied ? "1" : "0") + " status=" + std::to_string(status) +
         " text=" + HexEncode(text);
}

// Expects every start to be still waiting at when: none ends before it.
void ExpectWaitingAt(std::vector<std::unique_ptr<Peer>>& starts, std::chrono::steady_clock::time_point when) {
  for (auto& start : starts) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    EXPECT_FALSE(start->Wait(std::max(left, 0ms)).has_value()) << start->Output() << start->Errors();
  }
}

class GuardLibraryTest : public ::testing::Test {
 protected:
  GuardLibraryTest() {
    std::random_device random;
    FId = "PeerTest" + std::to_string(random()) + std::to_string(random());
  }

  // A peer for this test's identifier; options before "--", the start's
  // arguments after it.
  std::unique_ptr<Peer> Start(const Args& options, const Args& arguments = {},
                              const std::string& program = "guard_peer") {
    Args all{"--id", FId};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back("--");
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<Peer>(program, all);
  }

  std::unique_ptr<Peer> First(const Args& options, const std::string& program = "guard_peer") {
    auto peer = Start(options, {}, program);
    EXPECT_TRUE(peer->WaitForOutput("first\n", Scaled(20s))) << peer->Output() << peer->Errors();
    return peer;
  }

  // A later start that must end by itself, printing one line.
  std::string Later(const Args& options, const Args& arguments = {}) {
    auto later = Start(options, arguments);
    const std::optional<int> code = later->Wait(Scaled(30s));
    EXPECT_TRUE(code.has_value()) << "the later start did not end";
    const std::string out = later->Output();
    return out.empty() ? out
                       : out.substr(0, out.size() - 1) + (code == 0 ? "" : " (exit " + std::to_string(*code) + ")");
  }

  guardtest::Scope FScope;
  std::string FId;
};

// ---- the first instance, served by each kind of loop ----

class ServedByEveryLoop : public GuardLibraryTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Program() const { return std::string(GetParam()) == "glib" ? "guard_glib_peer" : "guard_peer"; }
  void SetUp() override {
    if (!guardtest::HelperExists(Program())) GTEST_SKIP() << Program() << " was not built (no GLib)";
  }
};

// Each later start hands over exactly what it was given: every argument
// whole (a "|" in one, empty ones, bytes of any value but NUL, text that
// is not ASCII), its working directory, the environment variables the
// program names (and only those), and its launcher's activation; and gets
// the first instance's reply. (On Windows the test passes the bytes
// through the ANSI functions: the start has the code page's characters.)
TEST_P(ServedByEveryLoop, LaterStartsDeliverExactlyWhatTheyHaveAndGetTheReply) {
  auto first =
      First({"--loop", GetParam(), "--reply", "7", "done: it", "--env", "GUARD_NAMED", "--env", "GUARD_NAMED_UNSET"},
            Program());
  struct Case {
    const char* what;
    Args arguments;
  };
  const std::vector<Case> cases = {
      {"separators and empty arguments", {"a|b", "|", "", "c"}},
      {"no arguments", {}},
      {"one empty argument", {""}},
      {"bytes of every kind but NUL", {"\x01\x02\x1f bin\x7f\x80\xfe\xff", "\t\n"}},
      {"text that is not ASCII", {"\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xff\xfe"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++number;
    const std::string value = "value " + std::to_string(number) + " | \xc3\xa9";
    EXPECT_EQ(Later({"--chdir", FScope.WorkDir(), "--env", "GUARD_NAMED", "--env", "GUARD_NAMED_UNSET", "--setenv",
                     "GUARD_NAMED=" + value, "--setenv", "GUARD_OTHER=not named", "--setenv",
                     "DESKTOP_STARTUP_ID=launcher-" + std::to_string(number) + "_TIME42", "--setenv",
                     "XDG_ACTIVATION_TOKEN=token-" + std::to_string(number)},
                    c.arguments),
              DeliveredLine(true, 7, "done: it"));
    uniqueinstance::Request expected;
    for (const std::string& argument : c.arguments) expected.arguments.push_back(guardtest::AsThePeerHasIt(argument));
    expected.workingDirectory = FScope.WorkDir();
    expected.environment = {{"GUARD_NAMED", guardtest::AsThePeerHasIt(value)}};
    expected.startupId = "launcher-" + std::to_string(number) + "_TIME42";
    expected.activationToken = "token-" + std::to_string(number);
    EXPECT_TRUE(first->WaitForOutput(RequestLine(number, expected) + "\n", Scaled(10s))) << first->Output();
  }
  EXPECT_EQ(LinesStartingWith(first->Output(), "request").size(), cases.size()) << first->Output();
  EXPECT_TRUE(first->Running());
}

// A handler that asks the guard to stop still answers the request it
// handles; the instance's loop ends, and the identifier is free for the
// next start.
TEST_P(ServedByEveryLoop, StopFromTheHandlerRepliesEndsTheLoopAndFreesTheIdentifier) {
  auto first = First({"--loop", GetParam(), "--stop-after", "1", "--reply", "0", "last one"}, Program());
  EXPECT_EQ(Later({}, {"x"}), DeliveredLine(true, 0, "last one"));
  EXPECT_EQ(first->Wait(Scaled(10s)), 0) << first->Errors();
  EXPECT_THAT(first->Output(), ::testing::EndsWith("served\n"));
  auto next = First({});
  EXPECT_EQ(Later({}, {"y"}), DeliveredLine(true, 0, "ok"));
}

INSTANTIATE_TEST_SUITE_P(Loops, ServedByEveryLoop, ::testing::Values("serve", "poll", "glib"),
                         [](const auto& info) { return std::string(info.param); });

// ---- replies ----

// A handler that throws answers status 1 with the error's text, and the
// instance goes on serving.
TEST_F(GuardLibraryTest, AHandlerThatThrowsAnswersStatusOneWithItsText) {
  auto first = First({"--throw", "the file is locked"});
  EXPECT_EQ(Later({}, {"a"}), DeliveredLine(true, 1, "the file is locked"));
  EXPECT_EQ(Later({}, {"b"}), DeliveredLine(true, 1, "the file is locked"));
  EXPECT_EQ(LinesStartingWith(first->Output(), "request").size(), 2u) << first->Output();
  EXPECT_TRUE(first->Running());
}

// ---- instances that do not answer ----

// An instance that dies inside its handler took the request: the start
// says so at once and ends (its request may have been acted on: it is not
// handed over a second time, and the start does not become the first
// instance with it). The next start is the first instance.
TEST_F(GuardLibraryTest, AnInstanceKilledBeforeItAnsweredIsReportedAsHavingTakenTheRequest) {
  auto first = First({"--hang-on", "hang"});
  auto later = Start({}, {"hang", "mine"});
  ASSERT_TRUE(first->WaitForOutput("request 1 ", Scaled(20s))) << first->Output();
  first->Kill();
  first->Wait();
  EXPECT_EQ(later->Wait(Scaled(10s)), 6) << later->Output() << later->Errors();
  EXPECT_EQ(later->Output(), "unanswered cause=EndedBeforeAnswer The running instance of " + FId +
                                 " took the request but ended before it answered.\n");
  auto next = First({});
  EXPECT_EQ(Later({}, {"next"}), DeliveredLine(true, 0, "ok"));
}

// An instance that holds the identifier and does not answer (stopped, or
// stuck in its handler) makes the start report so once its response limit
// has passed, not before and not much after.
TEST_F(GuardLibraryTest, AHungInstanceIsReportedNotRespondingAtTheResponseLimit) {
  struct Case {
    const char* what;
    bool stopProcess;
    const char* suffix;  // of the identifier
  };
  for (const Case& c : {Case{"stopped", true, "-stopped"}, Case{"stuck in its handler", false, "-stuck"}}) {
    SCOPED_TRACE(c.what);
    const std::string id = FId + c.suffix;
    auto first = First({"--hang-on", "hang", "--id", id});
    std::unique_ptr<Peer> stuck;
    if (c.stopProcess) {
      if (!first->Freeze()) continue;
    } else {
      stuck = Start({"--id", id, "--limit", "60000"}, {"hang"});
      ASSERT_TRUE(first->WaitForOutput("request 1 ", Scaled(20s)));
    }
    const auto begin = std::chrono::steady_clock::now();
    auto later = Start({"--id", id, "--limit", "1500"}, {"lost"});
    const std::optional<int> code = later->Wait(Scaled(60s));
    const auto waited = std::chrono::steady_clock::now() - begin;
    first->Thaw();
    ASSERT_TRUE(code.has_value()) << "the start never gave up";
    EXPECT_EQ(*code, 3) << later->Output() << later->Errors();
    EXPECT_EQ(later->Output(), "not-responding cause=NotResponding The running instance of " + id +
                                   " does not respond; the request was not delivered.\n");
    EXPECT_THAT(later->Output(), ::testing::HasSubstr("does not respond"));
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, Scaled(12s));
    first->Kill();
    first->Wait();
  }
}

// ---- what a start is told ----

// A handler slower than the starts' response limit. The start whose
// request it took is told that it took it and did not answer in time (the
// request must not be sent again); the start queued behind it, that its
// request was never taken; and the instance never handles that one, also
// once the slow handler has returned.
TEST_F(GuardLibraryTest, AStartIsToldWhetherItsRequestWasTakenWhenNoAnswerCameInTime) {
  auto first = First({"--slow-on", "slow", Ms(Scaled(8s))});
  const std::string limit = Ms(Scaled(3s));
  auto taken = Start({"--limit", limit}, {"slow"});
  ASSERT_TRUE(first->WaitForOutput("request 1 ", Scaled(20s))) << first->Output();
  auto queued = Start({"--limit", limit}, {"queued"});
  EXPECT_EQ(taken->Wait(Scaled(30s)), 6) << taken->Output() << taken->Errors();
  EXPECT_EQ(taken->Output(), "unanswered cause=Unanswered The running instance of " + FId +
                                 " took the request but did not answer in time.\n");
  EXPECT_EQ(queued->Wait(Scaled(30s)), 3) << queued->Output() << queued->Errors();
  EXPECT_EQ(queued->Output(), "not-responding cause=NotResponding The running instance of " + FId +
                                  " does not respond; the request was not delivered.\n");

  // Once the slow handler has returned: a limit that covers what is left
  // of it.
  EXPECT_EQ(Later({"--limit", Ms(Scaled(30s))}, {"after"}), DeliveredLine(true, 0, "ok"));
  const std::vector<std::string> requests = LinesStartingWith(first->Output(), "request");
  ASSERT_EQ(requests.size(), 2u) << first->Output();
  EXPECT_THAT(requests[0], ::testing::HasSubstr("args=" + HexEncode("slow") + " "));
  EXPECT_THAT(requests[1], ::testing::HasSubstr("args=" + HexEncode("after") + " "));
}

// A handler slower than any fixed few seconds while other starts wait
// behind it: every start whose limit covers the wait gets its own reply.
TEST_F(GuardLibraryTest, StartsWaitingBehindASlowHandlerEachGetTheirReply) {
  auto first = First({"--slow-on", "slow", Ms(Scaled(6s))});
  const std::string limit = Ms(Scaled(60s));
  auto slow = Start({"--limit", limit}, {"slow"});
  ASSERT_TRUE(first->WaitForOutput("request 1 ", Scaled(20s))) << first->Output();
  std::vector<std::unique_ptr<Peer>> behind;
  for (int i = 0; i < 3; ++i) behind.push_back(Start({"--limit", limit}, {"behind" + std::to_string(i)}));
  for (Peer* start : {slow.get(), behind[0].get(), behind[1].get(), behind[2].get()}) {
    EXPECT_EQ(start->Wait(Scaled(90s)), 0) << start->Output() << start->Errors();
    EXPECT_EQ(start->Output(), DeliveredLine(true, 0, "ok") + "\n");
  }
  EXPECT_EQ(LinesStartingWith(first->Output(), "request").size(), 4u) << first->Output();
}

// ---- late answers ----

// A late handler holds five requests, and the instance serves other starts
// at once meanwhile, each with its reply. The five starts wait past their
// response limit, told that their requests were taken, and each gets its
// own reply once the instance answers them.
TEST_F(GuardLibraryTest, ALateHandlerHoldsRequestsWhileTheInstanceServesOtherStarts) {
  auto first = First({"--late", "late", "600000", "--release", "release"});
  const auto limit = Scaled(1s);
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 5; ++i) held.push_back(Start({"--limit", Ms(limit)}, {"late", "held " + std::to_string(i)}));
  ASSERT_TRUE(first->WaitForOutput("request 5 ", Scaled(20s))) << first->Output();
  const auto allTaken = std::chrono::steady_clock::now();
  for (const char* other : {"other", "another"}) EXPECT_EQ(Later({}, {other}), DeliveredLine(true, 0, "ok"));
  // Past every held start's limit, which counts from before it was taken.
  ExpectWaitingAt(held, allTaken + limit + Scaled(200ms));
  EXPECT_TRUE(LinesStartingWith(first->Output(), "answered").empty()) << first->Output();

  EXPECT_EQ(Later({}, {"release"}), DeliveredLine(true, 0, "ok"));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i]->Wait(Scaled(10s)), 0) << held[i]->Output() << held[i]->Errors();
    EXPECT_EQ(held[i]->Output(), DeliveredLine(true, 0, "late: held " + std::to_string(i)) + "\n");
  }
  EXPECT_EQ(LinesStartingWith(first->Output(), "answered").size(), 5u) << first->Output();
  EXPECT_EQ(LinesStartingWith(first->Output(), "request").size(), 8u) << first->Output();
}

// One handler for every start: the first instance's own request goes
// through it too, as the first it gets. With the handler there from the
// start, before Start returns. With a handler the program gives later
// (here once a file appears, as a window would be made), the requests of
// the starts that came before it are held, their starts waiting past their
// own limit; then the instance's own request and theirs go to it, and each
// start gets its reply.
TEST_F(GuardLibraryTest, OneHandlerTakesThisStartAndTheStartsThatCameBeforeIt) {
  const std::string own = "count=1 args=" + HexEncode("own") + " ";
  {
    auto first = Start({"--this-start"}, {"own"});
    ASSERT_TRUE(first->WaitForOutput("first\n", Scaled(20s))) << first->Output() << first->Errors();
    EXPECT_EQ(first->Output().rfind("request 1 " + own, 0), 0u) << first->Output();
    EXPECT_EQ(Later({}, {"next"}), DeliveredLine(true, 0, "ok"));
    EXPECT_TRUE(first->WaitForOutput("request 2 count=1 args=" + HexEncode("next") + " ", Scaled(10s)))
        << first->Output();
    first->Kill();
    first->Wait();
  }
  const std::string file = FScope.WorkDir() + "/handler";
  auto first = Start({"--this-start", "--handler-when", file}, {"own"});
  ASSERT_TRUE(first->WaitForOutput("first\n", Scaled(20s))) << first->Output() << first->Errors();
  const auto limit = Scaled(2s);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Peer>> before;
  for (const char* argument : {"a", "b"}) before.push_back(Start({"--limit", Ms(limit)}, {argument}));
  ExpectWaitingAt(before, begin + limit + Scaled(500ms));
  EXPECT_TRUE(LinesStartingWith(first->Output(), "request").empty()) << first->Output();

  std::ofstream(file) << "now";
  for (auto& start : before) {
    EXPECT_EQ(start->Wait(Scaled(10s)), 0) << start->Output() << start->Errors();
    EXPECT_EQ(start->Output(), DeliveredLine(true, 0, "ok") + "\n");
  }
  const std::vector<std::string> requests = LinesStartingWith(first->Output(), "request");
  ASSERT_EQ(requests.size(), 3u) << first->Output();
  EXPECT_EQ(requests[0].rfind("request 1 " + own, 0), 0u) << first->Output();
  EXPECT_EQ(Later({}, {"after"}), DeliveredLine(true, 0, "ok"));
}

// A late answer from a timer of the instance's loop, a few hundred
// milliseconds on, reaches its start; a start queued behind the held one
// is served before it.
TEST_F(GuardLibraryTest, ALateAnswerFromTheInstancesTimerReachesItsStart) {
  auto first = First({"--late", "late", Ms(Scaled(400ms))});
  auto held = Start({}, {"late", "timed"});
  ASSERT_TRUE(first->WaitForOutput("request 1 ", Scaled(20s))) << first->Output();
  EXPECT_EQ(Later({}, {"quick"}), DeliveredLine(true, 0, "ok"));
  EXPECT_EQ(held->Wait(Scaled(10s)), 0) << held->Output() << held->Errors();
  EXPECT_EQ(held->Output(), DeliveredLine(true, 0, "late: timed") + "\n");
  EXPECT_TRUE(first->WaitForOutput("answered 1\n", Scaled(10s))) << first->Output();
}

// A late handler that lets its responder go unanswered, or throws, answers
// all the same: status 1, with a text that says so or the error's text. The
// instance serves on.
TEST_F(GuardLibraryTest, ALateHandlerThatDropsItsResponderOrThrowsStillAnswers) {
  struct Case {
    const char* what;
    Args options;
    Args arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"dropped", {"--drop", "drop"}, {"drop"}, "the request was not answered"},
      {"throws", {"--throw", "the file is locked"}, {"late", "x"}, "the file is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = FId + "-" + c.what;
    Args options{"--id", id, "--late", "late", "600000"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    auto first = First(options);
    EXPECT_EQ(Later({"--id", id}, c.arguments), DeliveredLine(true, 1, c.text));
    EXPECT_EQ(Later({"--id", id}, c.arguments), DeliveredLine(true, 1, c.text)) << "it serves on";
    EXPECT_TRUE(first->Running());
  }
}

// An instance killed while it holds a request: its start learns at once
// that the request was taken and the instance ended before it answered.
// It neither becomes the first instance nor sends the request again; the
// next start is the first instance.
TEST_F(GuardLibraryTest, AStartWhoseHeldRequestsInstanceEndsIsToldSoAndDoesNotBecomeFirst) {
  auto first = First({"--late", "late", "600000"});
  auto held = Start({"--limit", Ms(Scaled(1s))}, {"late", "mine"});
  ASSERT_TRUE(first->WaitForOutput("request 1 ", Scaled(20s))) << first->Output();
  EXPECT_FALSE(held->Wait(Scaled(1500ms)).has_value()) << held->Output() << held->Errors();
  first->Kill();
  first->Wait();
  EXPECT_EQ(held->Wait(Scaled(10s)), 6) << held->Output() << held->Errors();
  EXPECT_EQ(held->Output(), "unanswered cause=EndedBeforeAnswer The running instance of " + FId +
                                " took the request but ended before it answered.\n");
  auto next = First({});
  EXPECT_EQ(Later({}, {"next"}), DeliveredLine(true, 0, "ok"));
  EXPECT_EQ(LinesStartingWith(next->Output(), "request").size(), 1u) << next->Output();
}

// A sender that does not say it takes late answers (an older start) is
// never told "later": a request held for a late answer leaves it, within
// its own time, with a request taken and not answered (on Windows, told at
// once that the reply was lost), never waiting for ever. One answered at
// once it gets as always.
TEST_F(GuardLibraryTest, ASenderThatTakesNoLateAnswersIsNotLeftWaiting) {
  auto first = First({"--late", "late", "600000"});
  TSimpleIPCClient client(nullptr);
  client.SetServerID(std::string(uniqueinstance::kServerIdPrefix) + FId);
  client.SetSendTimeout(static_cast<std::uint32_t>(Scaled(1s).count()));
  client.SetActive(true);
  uniqueinstance::Request request;
  request.arguments = {"now"};
  client.SendStringMessage(uniqueinstance::kRequestMessage, uniqueinstance::EncodeRequest(request));
  ASSERT_TRUE(client.ReplyData().has_value());
  uniqueinstance::Reply reply;
  std::string why;
  ASSERT_TRUE(uniqueinstance::DecodeReply(*client.ReplyData(), reply, why)) << why;
  EXPECT_EQ(reply.text, "ok");
  request.arguments = {"late", "old"};
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_THROW(client.SendStringMessage(uniqueinstance::kRequestMessage, uniqueinstance::EncodeRequest(request)),
               EIPCNotAnswered);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, Scaled(10s));
  EXPECT_TRUE(first->WaitForOutput("request 2 ", Scaled(10s))) << first->Output();
}

// The largest request and reply: a request over it is refused at once,
// before anything travels, with an outcome of its own; one just under it
// is delivered. A reply over it comes back as status 1 that says so.
TEST_F(GuardLibraryTest, RequestsAndRepliesOverTheLargestAreRefusedAtOnce) {
  auto first = First({});
  const auto begin = std::chrono::steady_clock::now();
  auto large = Start({"--data-size", std::to_string(uniqueinstance::kMaxRequestSize)}, {"large"});
  EXPECT_EQ(large->Wait(Scaled(30s)), 7) << large->Output() << large->Errors();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, Scaled(5s)) << "nothing of it travels";
  EXPECT_THAT(large->Output(), ::testing::StartsWith("too-large cause=TooLarge Message of "));
  EXPECT_THAT(large->Output(), ::testing::EndsWith(" bytes is too large to send.\n"));
  EXPECT_EQ(LinesStartingWith(first->Output(), "request").size(), 0u) << first->Output();

  EXPECT_EQ(Later({"--data-size", std::to_string(uniqueinstance::kMaxRequestSize - 4096)}, {"fits"}),
            DeliveredLine(true, 0, "ok"));
  EXPECT_EQ(LinesStartingWith(first->Output(), "request").size(), 1u) << first->Output();
  first->Kill();
  first->Wait();

  auto big = First({"--id", FId + "-reply", "--reply-size", std::to_string(uniqueinstance::kMaxRequestSize)});
  const std::string out = Later({"--id", FId + "-reply"}, {"x"});
  EXPECT_THAT(
      out, ::testing::StartsWith("delivered replied=1 status=1 text=" + HexEncode("the reply is too large to send (")));
  EXPECT_EQ(Later({"--id", FId + "-reply"}, {"y"}).substr(0, 28), "delivered replied=1 status=1") << "it serves on";
}

// A parameter message whose count claims far more entries than its data
// carries (a million, from eight bytes) is no start's: it is dropped, and
// the instance serves on. A few missing fields still read as empty ones.
TEST_F(GuardLibraryTest, AParameterMessageClaimingFarMoreThanItCarriesIsDropped) {
  auto first = First({});
  TSimpleIPCClient client(nullptr);
  client.SetServerID(std::string(uniqueinstance::kServerIdPrefix) + FId);
  client.SetActive(true);
  client.SendStringMessage(uniqueinstance::kMaxParamCount, "");
  client.SendStringMessage(1000, "a|b|");
  client.SendStringMessage(3, "a|");
  // More parameters than any command line holds: not built, however many
  // separators come with them (where a message can carry that many).
  const std::size_t overMax = static_cast<std::size_t>(uniqueinstance::kMaxParamCount) + 1;
  if (overMax <= channel::kMaxMessageSize)
    client.SendStringMessage(uniqueinstance::kMaxParamCount + 1, std::string(overMax, '|'));
  uniqueinstance::Request few;
  few.arguments = {"a", "", ""};
  EXPECT_TRUE(first->WaitForOutput(RequestLine(1, few) + "\n", Scaled(10s))) << first->Output().substr(0, 400);
  EXPECT_EQ(first->Output(), "first\n" + RequestLine(1, few) + "\n");
  EXPECT_EQ(Later({}, {"next"}), DeliveredLine(true, 0, "ok"));
}

// ---- the election ----

// Starts released at one moment: exactly one becomes the first instance,
// and every other delivers its request to it.
TEST_F(GuardLibraryTest, ManyStartsAtOnceElectOneFirstInstanceAndDeliverEveryOther) {
  constexpr int kStarts = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string gate = FScope.WorkDir() + "/go-" + std::to_string(round);
    const std::string id = FId + "r" + std::to_string(round);
    std::vector<std::unique_ptr<Peer>> starts;
    for (int i = 0; i < kStarts; ++i)
      starts.push_back(Start({"--id", id, "--wait-for", gate}, {"p" + std::to_string(i)}));
    std::ofstream(gate).put('x');
    Peer* first = nullptr;
    int firsts = 0;
    for (auto& start : starts) {
      // A later start ends; the first instance serves on.
      auto isFirst = [&] { return start->Output().starts_with("first\n"); };
      ASSERT_TRUE(guardtest::ServeUntil([&] { return !start->Running() || isFirst(); }, Scaled(30s)))
          << start->Output() << start->Errors();
      if (isFirst()) {
        first = start.get();
        ++firsts;
        continue;
      }
      EXPECT_EQ(start->Wait(Scaled(5s)), 0) << start->Errors();
      EXPECT_EQ(start->Output(), DeliveredLine(true, 0, "ok") + "\n");
    }
    ASSERT_EQ(firsts, 1);
    ASSERT_TRUE(guardtest::ServeUntil(
        [&] { return LinesStartingWith(first->Output(), "request").size() == kStarts - 1; }, Scaled(10s)))
        << first->Output();
    first->Kill();
    first->Wait();
  }
}

// ---- older partners ----

// A start meets an instance that knows only the parameter message (an
// older version; here a channel server of this process with the handler
// such an instance had): the instance drops the request as a foreign
// message and answers it without a reply, so the start sends its
// launcher's activation and the parameter message, byte for byte as
// always, and reports it delivered without a reply.
TEST_F(GuardLibraryTest, AStartDeliversToAnInstanceThatKnowsOnlyTheParameterMessage) {
  std::vector<std::pair<std::int32_t, std::string>> received;
  std::vector<std::string> parameterLists;
  TSimpleIPCServer server(nullptr);
  server.SetServerID(std::string(uniqueinstance::kServerIdPrefix) + FId);
  server.SetGlobal(true);
  server.SetOnMessage([&](runtime::TObject*) {
    received.emplace_back(server.MsgType(), server.GetStringMessage());
    // The older instance's handler: negative types are not parameter lists.
    if (server.MsgType() >= 0) parameterLists.push_back(server.GetStringMessage());
  });
  server.StartServer();

  auto later = Start({"--setenv", "DESKTOP_STARTUP_ID=launcher-5_TIME77", "--setenv", "XDG_ACTIVATION_TOKEN=tok-5"},
                     {"a|b", "|", "", "c"});
  ASSERT_TRUE(guardtest::ServeUntil([&] { return !later->Running(); }, Scaled(30s)));
  EXPECT_EQ(later->Wait(), 0) << later->Errors();
  EXPECT_EQ(later->Output(), DeliveredLine(false, 0, "") + "\n");
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].first, uniqueinstance::kRequestMessage);
  uniqueinstance::Request request;
  std::string why;
  EXPECT_TRUE(uniqueinstance::DecodeRequest(received[0].second, request, why)) << why;
  EXPECT_EQ(request.arguments, (Args{"a|b", "|", "", "c"}));
  EXPECT_EQ(received[1], std::make_pair(std::int32_t{-2}, std::string("launcher-5_TIME77")));
  EXPECT_EQ(received[2], std::make_pair(std::int32_t{-3}, std::string("tok-5")));
  EXPECT_EQ(received[3], std::make_pair(std::int32_t{4}, std::string("a|b||||c|")));
  EXPECT_EQ(parameterLists, Args{"a|b||||c|"});
}

// An answer to the request that is no reply of this format is refused with
// the reason, and nothing more is sent.
TEST_F(GuardLibraryTest, AnAnswerThatIsNoReplyIsRefusedWithTheReason) {
  std::vector<std::int32_t> received;
  TSimpleIPCServer server(nullptr);
  server.SetServerID(std::string(uniqueinstance::kServerIdPrefix) + FId);
  server.SetGlobal(true);
  server.SetOnMessage([&](runtime::TObject*) {
    received.push_back(server.MsgType());
    server.SetReplyData("not a reply");
  });
  server.StartServer();

  auto later = Start({}, {"a"});
  ASSERT_TRUE(guardtest::ServeUntil([&] { return !later->Running(); }, Scaled(30s)));
  EXPECT_EQ(later->Wait(), 4);
  EXPECT_EQ(later->Output(), "refused cause=BadReply The running instance of " + FId +
                                 " did not answer with a reply (reply: format version 110, expected 1).\n");
  EXPECT_EQ(received, std::vector<std::int32_t>{uniqueinstance::kRequestMessage});
}

// A start that is refused before anything travels says why by its cause,
// at once, and with a sentence that names the identifier and none of the
// channel's own names or files; it does not become the first instance, and
// once the cause is gone the next start does.
TEST_F(GuardLibraryTest, AStartRefusedForACauseOfItsOwnSaysWhichAtOnce) {
  struct Case {
    const char* what;
    Args options;
    std::string line;  // what the refused start prints
  };
  std::vector<Case> cases{
      {"a request that cannot be encoded",
       {"--add-env", "A=B", "x"},
       "refused cause=BadRequest The request cannot be sent: request: environment variable 1 has \"=\" in its name"},
  };
#if !defined(_WIN32)
  // Where the private directory belongs, a file: there is no place for the
  // instance's files.
  const std::string runtimeDir = FScope.WorkDir() + "/unusable-runtime";
  std::filesystem::create_directory(runtimeDir);
  std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
  std::ofstream(runtimeDir + "/simpleipc") << "x";
  cases.push_back({"no usable private directory",
                   {"--setenv", "XDG_RUNTIME_DIR=" + runtimeDir},
                   "refused cause=NoUsablePlace " + FId +
                       " cannot start: the private place its instance needs cannot be made or is not safe."});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto begin = std::chrono::steady_clock::now();
    const std::string out = Later(c.options, {"a"});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, Scaled(5s)) << "no wait for an election";
    EXPECT_EQ(out, c.line + " (exit 4)");
    EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr(std::string(uniqueinstance::kServerIdPrefix))));
    EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("simpleipc")));
  }
  auto first = First({});
  EXPECT_EQ(Later({}, {"after"}), DeliveredLine(true, 0, "ok"));
}

// An instance takes what a start that knows only the parameter message
// sends (an older version, or another program speaking the parameter
// record): the activation messages before it, then the arguments, as one
// request without a working directory. What can be no activation, a
// request that does not decode and other foreign types are dropped, and
// the instance serves on.
TEST_F(GuardLibraryTest, AnInstanceTakesTheParameterMessageOfAnOlderStart) {
  auto first = First({});
  TSimpleIPCClient client(nullptr);
  client.SetServerID(std::string(uniqueinstance::kServerIdPrefix) + FId);
  client.SetActive(true);
  client.SendStringMessage(uniqueinstance::kStartupIdMessage, "launcher-9_TIME1");
  client.SendStringMessage(uniqueinstance::kActivationTokenMessage, "has space");
  client.SendStringMessage(uniqueinstance::kActivationTokenMessage, "tok-7");
  client.SendStringMessage(2, "a|b|");
  client.SendStringMessage(1, "solo|");
  client.SendStringMessage(-5, "foreign");
  client.SendStringMessage(uniqueinstance::kRequestMessage, "not a request");
  EXPECT_FALSE(client.ReplyData().has_value()) << "no reply to what is no request";
  client.SendStringMessage(uniqueinstance::kActivationTokenMessage, std::string(5000, 't'));
  client.SendStringMessage(0, "");

  uniqueinstance::Request older;
  older.arguments = {"a", "b"};
  older.startupId = "launcher-9_TIME1";
  older.activationToken = "tok-7";
  uniqueinstance::Request solo;
  solo.arguments = {"solo"};
  const std::string expected =
      "first\n" + RequestLine(1, older) + "\n" + RequestLine(2, solo) + "\n" + RequestLine(3, {}) + "\n";
  EXPECT_TRUE(first->WaitForOutput(RequestLine(3, {}) + "\n", Scaled(10s))) << first->Output();
  EXPECT_EQ(first->Output(), expected);
  EXPECT_EQ(Later({}, {"new"}), DeliveredLine(true, 0, "ok"));
}

}  // namespace
