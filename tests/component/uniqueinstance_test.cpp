// The component between real processes: a probe program with TUniqueInstance on
// its (hidden) main window, each test in a private runtime directory of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "channel/election_unix.h"
#include "channel/ipcpath_unix.h"
#include "channel/protocol_unix.h"
#include "channel/simpleipc.h"
#include "component/uniqueinstance.h"
#include "guard/request.h"
#include "tests/common/process.h"
#include "tests/common/time_scale.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(FRuntime.Path().c_str(), 0700);
    // This process meets the probes too (as a raw client) on their desktop.
    setenv("XDG_RUNTIME_DIR", FRuntime.Path().c_str(), 1);
  }

  std::unique_ptr<ChildProcess> Probe(const Args& args, const std::string& program = "", const Args& env = {},
                                      ChildProcess::Group group = ChildProcess::Group::Shared) {
    Args all{"--hidden"};
    all.insert(all.end(), args.begin(), args.end());
    Args allEnv{"XDG_RUNTIME_DIR=" + FRuntime.Path()};
    allEnv.insert(allEnv.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(program.empty() ? HelpersDir() + "/guard_probe" : program, all, allEnv,
                                          group);
  }

  // Starts a probe and waits for its role line.
  std::unique_ptr<ChildProcess> Started(const Args& args, const std::string& role, const std::string& program = "") {
    auto p = Probe(args, program);
    EXPECT_TRUE(p->WaitForOutput(role + "\n")) << p->Stdout() << p->Stderr();
    return p;
  }

  // A first instance that takes no messages: stopped, as Ctrl+Z in its
  // terminal stops it. Like a job of a shell it has a process group of its
  // own, which keeps the kernel from hanging it up while it is stopped.
  std::unique_ptr<ChildProcess> StoppedFirst() {
    auto first = Probe({}, "", {}, ChildProcess::Group::Own);
    EXPECT_TRUE(first->WaitForOutput("first\n")) << first->Stdout() << first->Stderr();
    first->Kill(SIGSTOP);
    return first;
  }

  // A later start that must end by itself with exit code 0.
  void Forward(const Args& args, const std::string& program = "", const Args& env = {}) {
    auto later = Probe(args, program, env);
    EXPECT_EQ(later->Wait(15s), 0) << later->Stderr();
    EXPECT_EQ(later->Stdout(), "later\n");
  }

  TempDir FRuntime;
};

TEST_F(GuardTest, ALaterStartForwardsItsParametersAndEnds) {
  auto first = Started({}, "first");
  Forward({"a", "", "c"});
  Forward({});
  Forward({"a|b"});
  Forward({"x", "a|b|c"});
  EXPECT_TRUE(first->WaitForOutput("other 2 [x] [a|b|c]\n"));
  EXPECT_EQ(first->Stdout(), "first\nother 3 [a] [] [c]\nother 0\nother 1 [a|b]\nother 2 [x] [a|b|c]\n");
  EXPECT_TRUE(first->Running());
}

// Every parameter arrives whole, also one that holds the parameter
// message's separator, or is nothing but it.
TEST_F(GuardTest, ForwardedParametersThatHoldTheSeparatorArriveExactly) {
  auto first = Started({}, "first");
  Forward({"a|b", "|", "c"});
  Forward({"|", ""});
  EXPECT_TRUE(first->WaitForOutput("other 2 [|] []\n"));
  EXPECT_EQ(first->Stdout(), "first\nother 3 [a|b] [|] [c]\nother 2 [|] []\n");
}

TEST_F(GuardTest, WhenTheFirstInstanceEndsOrIsKilledTheNextStartIsFirst) {
  auto first = Started({}, "first");
  first->Kill(SIGTERM);
  first->Wait(10s);
  auto second = Started({}, "first");
  second->Kill(SIGKILL);
  second->Wait(10s);
  auto third = Started({"z"}, "first");
  Forward({"y"});
  EXPECT_TRUE(third->WaitForOutput("other 1 [y]\n"));
}

TEST_F(GuardTest, DisabledGuardsLeaveEveryStartIndependentWithoutAServer) {
  auto one = Started({"--form", "disabled"}, "independent");
  auto two = Started({"--form", "disabled"}, "independent");
  EXPECT_TRUE(one->Running());
  EXPECT_TRUE(two->Running());
  EXPECT_TRUE(std::filesystem::is_empty(FRuntime.Path())) << "no server was made";
}

TEST_F(GuardTest, ALaterStartWithoutAHandlerSendsNothingAndStillEnds) {
  auto first = Started({}, "first");
  Forward({"--form", "nohandler", "silent"});
  Forward({"loud"});
  EXPECT_TRUE(first->WaitForOutput("other 1 [loud]\n"));
  EXPECT_EQ(first->Stdout(), "first\nother 1 [loud]\n");
}

TEST_F(GuardTest, WithoutAnIdentifierTheExecutablesFileNameDecides) {
  // Copies of the program: the same file name in another directory meets
  // the first instance; another file name does not.
  TempDir dirA, dirB;
  std::string same = dirA.Path() + "/guard_probe", renamed = dirB.Path() + "/other_probe";
  std::filesystem::copy_file(HelpersDir() + "/guard_probe", same);
  std::filesystem::copy_file(HelpersDir() + "/guard_probe", renamed);
  auto first = Started({"--form", "noident"}, "first");
  Forward({"--form", "noident", "from-copy"}, same);
  EXPECT_TRUE(first->WaitForOutput("other 1 [from-copy]\n"));
  auto stranger = Started({"--form", "noident"}, "first", renamed);
  EXPECT_TRUE(stranger->Running());
}

TEST_F(GuardTest, ForeignMessagesThatAreNoParameterListAreDropped) {
  auto first = Started({}, "first");
  TSimpleIPCClient client(nullptr);
  client.SetServerID("tuniqueinstance_ProbeTest");
  ASSERT_TRUE(client.ServerRunning());
  client.SetActive(true);
  client.SendStringMessage(-1, "a|");
  client.SendStringMessage(2147483647, "a|");
  // A count of a million from eight bytes: no start's parameter list, and
  // never a listing of a million empty lines.
  client.SendStringMessage(1 << 20, "");
  client.SendStringMessage(1, "still here|");
  EXPECT_TRUE(first->WaitForOutput("other 1 [still here]\n"));
  EXPECT_EQ(first->Stdout(), "first\nother 1 [still here]\n");
}

TEST_F(GuardTest, WhatALaterStartsLauncherGaveReachesTheRunningInstanceForThatStartOnly) {
  auto first = Started({}, "first");
  Forward({"x"}, "", {"DESKTOP_STARTUP_ID=launcher-12-host_TIME3456", "XDG_ACTIVATION_TOKEN=a1b2c3"});
  Forward({"y"}, "", {"XDG_ACTIVATION_TOKEN=only-this"});
  Forward({"z"}, "", {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN=has space"});  // nothing usable
  EXPECT_TRUE(first->WaitForOutput("other 1 [z]\n"));
  EXPECT_EQ(first->Stdout(),
            "first\nother 1 [x] startup-id=launcher-12-host_TIME3456 xdg-token=a1b2c3\n"
            "other 1 [y] xdg-token=only-this\nother 1 [z]\n");

  // From a foreign sender: what can be no token is dropped, and the
  // parameter message still arrives.
  TSimpleIPCClient client(nullptr);
  client.SetServerID("tuniqueinstance_ProbeTest");
  client.SetActive(true);
  client.SendStringMessage(uniqueinstance::kActivationTokenMessage, std::string(5000, 'a'));
  client.SendStringMessage(uniqueinstance::kStartupIdMessage, std::string("id\n1"));
  client.SendStringMessage(uniqueinstance::kStartupIdMessage, "");
  client.SendStringMessage(1, "w|");
  EXPECT_TRUE(first->WaitForOutput("other 1 [w]\n"));
  EXPECT_TRUE(first->Stdout().ends_with("other 1 [z]\nother 1 [w]\n")) << first->Stdout();
}

// Starts that contend for one ID: exactly one becomes the first instance,
// and every other forwards its parameter to it and ends with exit code 0.
struct ElectionCase {
  const char* name;
  int rounds;
  int others;  // the starts besides the first instance
  // Whether a winner that holds the ID but needs long to take messages
  // (here: it binds its socket 7 s late) is there before the others, which
  // then wait for it, however long, and forward to it as later instances;
  // else all starts are released at one moment and elect one among them.
  bool slowWinner;
  std::chrono::seconds othersEndWithin;
};

class ElectionTest : public GuardTest, public ::testing::WithParamInterface<ElectionCase> {};

TEST_P(ElectionTest, ExactlyOneStartIsFirstAndEveryOtherForwardsToIt) {
  const ElectionCase& c = GetParam();
  // A failure of the slow winner's contenders ends in an error, which goes
  // to stderr without a display (see below).
  if (c.slowWinner) HideDisplay();
  for (int round = 0; round < c.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::unique_ptr<ChildProcess> slowWinner;
    std::vector<std::unique_ptr<ChildProcess>> starts;
    ChildProcess* first = nullptr;
    if (c.slowWinner) {
      slowWinner = Probe({"w"}, "",
                         {"LD_PRELOAD=" + HelpersDir() + "/libslow_bind.so", "UI_SLOW_BIND_MS=7000",
                          "ASAN_OPTIONS=verify_asan_link_order=0"});
      // The winner holds the ID once its lock file is there and locked.
      TSimpleIPCClient client(nullptr);
      client.SetServerID("tuniqueinstance_ProbeTest");
      ASSERT_TRUE(WaitUntil([&] { return client.ServerClaimed(); }, 10s)) << slowWinner->Stderr();
      EXPECT_FALSE(client.ServerRunning()) << "the winner takes no messages yet";
      for (int i = 0; i < c.others; ++i) starts.push_back(Probe({"p" + std::to_string(i)}));
      first = slowWinner.get();
    } else {
      const std::string go = FRuntime.Path() + "/go-" + std::to_string(round);
      for (int i = 0; i <= c.others; ++i) starts.push_back(Probe({"--wait-for", go, "p" + std::to_string(i)}));
      std::vector<ChildProcess*> firsts = ReleaseStarts(go, starts, "first");
      std::filesystem::remove(go);
      ASSERT_EQ(firsts.size(), 1u) << starts[0]->Stderr();
      first = firsts[0];
    }
    for (auto& p : starts) {
      if (p.get() == first) continue;
      EXPECT_EQ(p->Wait(c.othersEndWithin), 0) << p->Stderr();
      EXPECT_EQ(p->Stdout(), "later\n");
    }
    EXPECT_TRUE(first->WaitForOutput("first\n"));
    // Every other start's parameters arrived.
    std::string out = first->Stdout();
    int received = 0;
    for (std::size_t at = 0; (at = out.find("other 1 [p", at)) != std::string::npos; ++at) ++received;
    EXPECT_EQ(received, c.others) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElectionTest,
                         ::testing::Values(ElectionCase{"StartsReleasedAtOneMoment", 10, 7, false, 15s},
                                           ElectionCase{"StartsThatLoseToASlowWinner", 1, 7, true, 60s}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start that lost the election waits for the winner to take messages,
// looking at it first after a few milliseconds, then ever less often: each
// look costs a winner that is slow to start more time. Here the winner
// binds its socket 2 s after it claimed the name; the loser's looks are
// its connections to local servers, counted by a preload. Looking every
// 5 ms it would look about 400 times in those 2 s, backing off to 100 ms
// about 25 times.
TEST_F(GuardTest, AStartThatWaitsForASlowWinnerLooksLessAndLessOften) {
  HideDisplay();
  auto winner = Probe({"w"}, "",
                      {"LD_PRELOAD=" + HelpersDir() + "/libslow_bind.so", "UI_SLOW_BIND_MS=2000",
                       "ASAN_OPTIONS=verify_asan_link_order=0"});
  TSimpleIPCClient client(nullptr);
  client.SetServerID("tuniqueinstance_ProbeTest");
  ASSERT_TRUE(WaitUntil([&] { return client.ServerClaimed(); }, 10s)) << winner->Stderr();
  ASSERT_FALSE(client.ServerRunning()) << "the winner takes no messages yet";
  TempDir counts;
  const std::string countFile = counts.Path() + "/looks";
  const auto begin = std::chrono::steady_clock::now();
  auto loser = Probe({"l"}, "",
                     {"LD_PRELOAD=" + HelpersDir() + "/liblook_count.so", "UI_LOOK_COUNT_FILE=" + countFile,
                      "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(loser->Wait(30s), 0) << loser->Stderr();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(loser->Stdout(), "later\n");
  EXPECT_TRUE(winner->WaitForOutput("first\nother 1 [l]\n")) << winner->Stdout();
  unsigned long looks = 0;
  ASSERT_TRUE(std::ifstream(countFile) >> looks) << "no count of the loser's looks";
  std::cout << "the loser looked " << looks << " times in " << ms << " ms\n";
  EXPECT_GE(looks, 5u) << "the loser did not wait for the winner";
  EXPECT_LT(looks, 60u) << "the loser did not back off";
}

// Failures below end in an error that a start shows in a dialog when it has
// a display; without one it goes to stderr. The desktop is part of a
// server's name, so this process (a client too) and the starts it makes
// leave the display alike (HideDisplay).

// A running instance that does not take messages (stopped, as by Ctrl+Z in
// its terminal) holds a later start only for a bounded time: the start then
// says so, ends with a non-zero exit code, and the parameters are not
// delivered, not even when the instance resumes.
TEST_F(GuardTest, ALaterStartGivesUpOnAnInstanceThatDoesNotRespond) {
  HideDisplay();
  auto first = StoppedFirst();
  auto start = std::chrono::steady_clock::now();
  auto later = Probe({"lost"});
  auto code = later->Wait(60s);
  auto waited = std::chrono::steady_clock::now() - start;
  first->Kill(SIGCONT);
  ASSERT_TRUE(code.has_value()) << "the later start never gave up";
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(later->Stderr(), ::testing::HasSubstr(": Server with ID tuniqueinstance_ProbeTest does not respond; "
                                                    "the message was not delivered."));
  EXPECT_EQ(later->Stdout(), "") << "no window, no role: the start did not get past its guard";
  EXPECT_GE(waited, 10s) << "the wait is generous";

  // The instance keeps working and never sees the abandoned message.
  Forward({"next"});
  EXPECT_TRUE(first->WaitForOutput("other 1 [next]\n"));
  EXPECT_EQ(first->Stdout(), "first\nother 1 [next]\n");
}

// A start that cannot make its server for a cause of its own (here its
// private directory is unusable) reports it at once, with the cause, rather
// than waiting for a winner that does not exist.
TEST_F(GuardTest, AStartThatCannotMakeItsServerSaysWhyAtOnce) {
  HideDisplay();
  const std::string dir = FRuntime.Path() + "/simpleipc";
  std::ofstream(dir).put('x');  // a file where the directory belongs
  auto start = std::chrono::steady_clock::now();
  auto p = Probe({});
  EXPECT_EQ(p->Wait(30s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "no election wait for a failure of its own";
  EXPECT_THAT(p->Stderr(), ::testing::HasSubstr("Failed to create message window tuniqueinstance_ProbeTest"));
}

// An instance that goes away while a later start talks to it: it holds the
// probes' name by the protocol's lock and socket, as a running instance
// does, and stops (socket and lock file removed, lock released) at a chosen
// point of the start's exchange, as an instance being closed does.
class VanishingInstance {
 public:
  explicit VanishingInstance(const std::string& id) {
    std::optional<channel::ServerPaths> paths = channel::PathsFor(id);
    EXPECT_TRUE(paths);
    if (!paths) return;
    FPaths = *paths;
    sockaddr_un address;
    EXPECT_TRUE(channel::FillAddress(FPaths.socket, address));
    FLock = channel::TakeServerLock(FPaths.lock);
    EXPECT_TRUE(FLock);
    EXPECT_TRUE(channel::RemoveStaleSocket(FPaths.socket));  // a killed instance's
    std::optional<channel::BoundSocket> bound = channel::BindListener(FPaths.socket, address);
    EXPECT_TRUE(bound);
    if (bound) FListen = std::move(bound->fd);
  }
  ~VanishingInstance() { Stop(); }

  // Waits until a connection is pending at the listener; true when one is.
  bool ConnectionPending(std::chrono::milliseconds timeout = 15s) {
    pollfd p{FListen.Get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
  }
  // Takes the next connection; invalid when none came in time.
  runtime::UniqueFd Accept() {
    if (!ConnectionPending()) return {};
    return runtime::UniqueFd(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Reads one whole message off connection: its type and bytes.
  static std::optional<std::pair<std::int32_t, std::string>> ReadMessage(int connection) {
    auto readAll = [&](void* into, std::size_t size) {
      for (std::size_t got = 0; got < size;) {
        ssize_t n = ::recv(connection, static_cast<char*>(into) + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
      }
      return true;
    };
    std::int32_t type = 0;
    std::uint32_t length = 0;
    if (!readAll(&type, sizeof type) || !readAll(&length, sizeof length)) return std::nullopt;
    std::string bytes(length, '\0');
    if (!readAll(bytes.data(), length)) return std::nullopt;
    return std::make_pair(type, bytes);
  }
  // Stops as a closing server does: connections still queued at the
  // listener are refused with it.
  void Stop() {
    if (!FListen) return;
    ::unlink(FPaths.socket.c_str());
    FListen.Reset();
    ::unlink(FPaths.lock.c_str());
    FLock.Reset();
  }

 private:
  channel::ServerPaths FPaths;
  runtime::UniqueFd FLock, FListen;
};

// A later start whose instance goes away before it has handled the start's
// parameters (the instance was being closed) holds the election again:
// with nobody else there it becomes the first instance itself, with its own
// parameters, rather than ending as if they had been delivered, or failing
// with "not active". Each case stops the instance at another point of the
// exchange.
TEST_F(GuardTest, ALaterStartWhoseInstanceVanishesBeforeHandlingItBecomesTheFirstInstance) {
  HideDisplay();
  struct Case {
    const char* when;
    std::function<void(VanishingInstance&, ChildProcess& start)> vanish;
  };
  const std::vector<Case> cases = {
      {"with the start's connection taken and closed unread",
       [](VanishingInstance& instance, ChildProcess&) {
         // The start's one connection: its look for a running instance,
         // then its request.
         auto connection = instance.Accept();
         ASSERT_TRUE(connection);
         instance.Stop();
       }},
      {"with the start's connection still queued at the listener",
       [](VanishingInstance& instance, ChildProcess& start) {
         ASSERT_TRUE(instance.ConnectionPending());
         // The parameters are sent: the start waits for the answer.
         ASSERT_TRUE(WaitUntil([&] { return BlockedInPoll(start.Pid()); }));
         instance.Stop();
       }},
      {"with the parameters read and not yet handled",
       [](VanishingInstance& instance, ChildProcess&) {
         auto connection = instance.Accept();
         ASSERT_TRUE(connection);
         // The frame that asks to be asked and the one that says the start
         // takes late answers; answered as an instance that asks and knows
         // late answers, the start sends its request, before any
         // parameter message.
         auto ask = VanishingInstance::ReadMessage(connection.Get());
         ASSERT_TRUE(ask);
         EXPECT_EQ(*ask, std::make_pair(channel::kAskFirstMessage, std::string()));
         auto later = VanishingInstance::ReadMessage(connection.Get());
         ASSERT_TRUE(later);
         EXPECT_EQ(*later, std::make_pair(channel::kTakesLaterMessage, std::string()));
         const char knowing[] = {static_cast<char>(channel::kWillAskByte), static_cast<char>(channel::kKnowsLaterByte)};
         ASSERT_EQ(::send(connection.Get(), knowing, 2, MSG_NOSIGNAL), 2);
         auto message = VanishingInstance::ReadMessage(connection.Get());
         ASSERT_TRUE(message);
         EXPECT_EQ(message->first, uniqueinstance::kRequestMessage);
         uniqueinstance::Request request;
         std::string why;
         EXPECT_TRUE(uniqueinstance::DecodeRequest(message->second, request, why)) << why;
         EXPECT_EQ(request.arguments, Args{"mine"});
         instance.Stop();
       }},
      {"with the start asked whether it may take them, and withdrawn after the go",
       [](VanishingInstance& instance, ChildProcess&) {
         auto connection = instance.Accept();
         ASSERT_TRUE(connection);
         ASSERT_TRUE(VanishingInstance::ReadMessage(connection.Get()));  // the ask frame
         ASSERT_TRUE(VanishingInstance::ReadMessage(connection.Get()));  // the takes-later frame
         const char knowing[] = {static_cast<char>(channel::kWillAskByte), static_cast<char>(channel::kKnowsLaterByte)};
         ASSERT_EQ(::send(connection.Get(), knowing, 2, MSG_NOSIGNAL), 2);
         ASSERT_TRUE(VanishingInstance::ReadMessage(connection.Get()));  // the request
         ASSERT_EQ(::send(connection.Get(), &channel::kMayTakeByte, 1, MSG_NOSIGNAL), 1);
         auto go = VanishingInstance::ReadMessage(connection.Get());
         ASSERT_TRUE(go);
         EXPECT_EQ(*go, std::make_pair(channel::kGoMessage, std::string()));
         ASSERT_EQ(::send(connection.Get(), &channel::kWithdrawnByte, 1, MSG_NOSIGNAL), 1);
         instance.Stop();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    {
      VanishingInstance instance("tuniqueinstance_ProbeTest");
      auto start = Probe({"mine"});
      c.vanish(instance, *start);
      ASSERT_TRUE(start->WaitForOutput("first\n", 20s))
          << "the start ended " << (start->Running() ? "nowhere" : "without being first") << "\n"
          << start->Stdout() << start->Stderr();
      EXPECT_TRUE(start->Running());
      // It serves as the first instance now.
      Forward({"next"});
      EXPECT_TRUE(start->WaitForOutput("other 1 [next]\n")) << start->Stdout();
      start->Kill(SIGKILL);
      start->Wait(10s);
    }
  }
}

// Starts that race the running instance's Close (here SIGTERM, which ends
// it the way Close does) lose nothing, round after round: each start either
// had its parameters handled by the instance before it closed, or became
// the next first instance itself. The signal goes a little later each
// round, so that it meets the start at every step of its exchange.
TEST_F(GuardTest, StartsRacingTheInstancesCloseLoseNothing) {
  constexpr int kRounds = 40;
  int forwarded = 0, becameFirst = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto first = Started({}, "first");
    const std::string mine = "r" + std::to_string(round);
    auto later = Probe({mine});
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 20)));
    first->Kill(SIGTERM);
    ASSERT_EQ(first->Wait(20s), 0) << first->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return !later->Running() || later->Stdout() == "first\n"; }, 20s))
        << later->Stdout() << later->Stderr();
    if (later->Stdout() == "first\n") {
      ++becameFirst;
      later->Kill(SIGTERM);
      EXPECT_EQ(later->Wait(20s), 0) << later->Stderr();
      continue;
    }
    ASSERT_EQ(later->Wait(1s), 0) << later->Stderr();
    EXPECT_EQ(later->Stdout(), "later\n");
    EXPECT_THAT(first->Stdout(), ::testing::HasSubstr("other 1 [" + mine + "]\n"))
        << "the start ended with 0 and its parameters were lost\n"
        << first->Stdout();
    ++forwarded;
  }
  std::cout << kRounds << " rounds: " << forwarded << " forwarded before the close, " << becameFirst
            << " became the next first instance\n";
}

// Every way a start can be held by an instance that does not answer ends
// at the one bound of 15 s: an instance that is stopped (its connection
// taken by the kernel, never handled), and one that is stopped after its
// socket file was removed (its lock still held, so the start can neither
// reach it nor win the election).
TEST_F(GuardTest, EveryWaitOnAnInstanceThatDoesNotAnswerEndsAtOneBound) {
  HideDisplay();
  struct Case {
    const char* what;
    bool removeSocket;
  };
  for (const Case& c : {Case{"stopped", false}, Case{"stopped, its socket file removed", true}}) {
    SCOPED_TRACE(c.what);
    auto first = StoppedFirst();
    if (c.removeSocket) {
      std::optional<channel::ServerPaths> paths = channel::PathsFor("tuniqueinstance_ProbeTest");
      ASSERT_TRUE(paths);
      ASSERT_EQ(::unlink(paths->socket.c_str()), 0);
    }
    auto start = std::chrono::steady_clock::now();
    auto later = Probe({"lost"});
    auto code = later->Wait(60s);
    auto waited = std::chrono::steady_clock::now() - start;
    first->Kill(SIGKILL);
    first->Wait(10s);
    ASSERT_TRUE(code.has_value()) << "the later start never gave up";
    EXPECT_EQ(*code, 1) << later->Stderr();
    EXPECT_THAT(later->Stderr(), ::testing::HasSubstr("does not respond"));
    EXPECT_GE(waited, 14s);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    EXPECT_LT(waited, 30s) << "waited " << ms << " ms";
    std::cout << c.what << ": the later start gave up after " << ms << " ms\n";
  }
}

// An instance that holds the guard peers' name and never answers, made a
// piece at a time so that a start meets one way of not being answered and
// then another: its lock (the name claimed, as by a winner of the election
// that does not listen yet), its listener, a queue of connections full
// from the moment it can be reached, room in that queue, and its going out
// of reach with the name still held (an instance that hangs halfway
// through closing).
class SilentInstance {
 public:
  explicit SilentInstance(const std::string& id) {
    std::optional<channel::ServerPaths> paths = channel::PathsFor(id);
    EXPECT_TRUE(paths);
    if (paths) FPaths = *paths;
  }
  ~SilentInstance() {
    Unreachable();
    if (FLock) ::unlink(FPaths.lock.c_str());
  }

  void Claim() {
    FLock = channel::TakeServerLock(FPaths.lock);
    EXPECT_TRUE(FLock) << std::strerror(errno);
  }
  // The listener is made beside the socket's path, its queue filled when
  // full, and only then moved to that path: no start reaches it before.
  void Listen(bool full) {
    const std::string beside = (std::filesystem::path(FPaths.socket).parent_path() / "beside").string();
    ::unlink(beside.c_str());  // left by a case that failed halfway
    sockaddr_un address;
    ASSERT_TRUE(channel::FillAddress(beside, address));
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    FListen = runtime::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(FListen);
    ASSERT_EQ(::bind(FListen.Get(), at, sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(FListen.Get(), full ? 0 : SOMAXCONN), 0) << std::strerror(errno);
    while (full) {
      runtime::UniqueFd queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(queued.Get(), at, sizeof address) != 0) {
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        break;
      }
      FConnections.push_back(std::move(queued));
    }
    ASSERT_EQ(::rename(beside.c_str(), FPaths.socket.c_str()), 0) << std::strerror(errno);
  }
  // Takes one queued connection in, and reads nothing off it.
  void MakeRoom() {
    runtime::UniqueFd taken(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(taken) << std::strerror(errno);
    FConnections.push_back(std::move(taken));
  }
  bool ConnectionQueued() {
    pollfd p{FListen.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // Closing the listener refuses the connections still queued at it.
  void Unreachable() {
    if (!FListen) return;
    ::unlink(FPaths.socket.c_str());
    FListen.Reset();
    FConnections.clear();
  }

 private:
  channel::ServerPaths FPaths;
  runtime::UniqueFd FLock, FListen;
  std::vector<runtime::UniqueFd> FConnections;  // this process's own, queued or taken in
};

// A start's response limit bounds all of its waits together, however many
// there are in a row: for room in a full queue of connections, for a winner
// of the election to listen, for the answer to its request. In each case
// the start (the library's guard, with a limit of 4 s) waits one way for
// 2.5 s, then another way until its limit is over. A wait that took a
// fresh limit would end it 2.5 s late; starting and ending a process may
// take 1.5 s.
TEST_F(GuardTest, AStartThatWaitsInTurnForAnInstanceThatDoesNotAnswerEndsAtItsOneLimit) {
  HideDisplay();
  struct Case {
    const char* waits;
    std::function<void(SilentInstance&)> before;  // the start comes
    std::function<void(SilentInstance&)> after;   // the first wait
  };
  auto claim = [](SilentInstance& instance) { instance.Claim(); };
  auto listen = [](SilentInstance& instance) { instance.Listen(false); };
  auto listenFull = [](SilentInstance& instance) { instance.Listen(true); };
  auto claimAndListenFull = [](SilentInstance& instance) {
    instance.Claim();
    instance.Listen(true);
  };
  auto claimAndListen = [](SilentInstance& instance) {
    instance.Claim();
    instance.Listen(false);
  };
  // The start's connection refused, which makes it hold the election again.
  auto refuseWaitingStart = [](SilentInstance& instance) {
    EXPECT_TRUE(instance.ConnectionQueued()) << "the start waits for its answer";
    instance.Unreachable();
  };
  const std::vector<Case> cases = {
      {"for room in a full queue, then for a winner to listen", claimAndListenFull,
       [](SilentInstance& instance) { instance.Unreachable(); }},
      {"for room in a full queue, then for the answer", claimAndListenFull,
       [](SilentInstance& instance) { instance.MakeRoom(); }},
      {"for a winner to listen, then for the answer", claim, listen},
      {"for a winner to listen, then for room in a full queue", claim, listenFull},
      {"for the answer, then for a winner to listen", claimAndListen, refuseWaitingStart},
      {"for the answer, then for room in a full queue (its socket bound anew)", claimAndListen,
       [&](SilentInstance& instance) {
         refuseWaitingStart(instance);
         instance.Listen(true);
       }},
  };
  const std::chrono::milliseconds limit = 4000ms * TimeScale(), firstWait = 2500ms * TimeScale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waits);
    SilentInstance instance("tuniqueinstance_PeerTest");
    c.before(instance);
    const auto begin = std::chrono::steady_clock::now();
    ChildProcess start(HelpersDir() + "/guard_peer", {"--limit", std::to_string(limit.count()), "--", "lost"});
    std::this_thread::sleep_until(begin + firstWait);
    ASSERT_TRUE(start.Running()) << "the first wait ended early\n" << start.Stdout() << start.Stderr();
    c.after(instance);
    const std::optional<int> code = start.Wait(60s * TimeScale());
    const auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(code.has_value()) << "the start never gave up";
    EXPECT_EQ(*code, 3) << start.Stdout() << start.Stderr();
    EXPECT_EQ(start.Stdout(),
              "not-responding cause=NotResponding The running instance of PeerTest does not respond; "
              "the request was not delivered.\n");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    EXPECT_GE(waited, limit) << "gave up after " << ms << " ms";
    EXPECT_LT(waited, limit + firstWait * 3 / 5) << "gave up after " << ms << " ms";
    std::cout << c.waits << ": gave up after " << ms << " ms\n";
  }
}

}  // namespace
