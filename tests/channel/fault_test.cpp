// Many clients at once, peers that misbehave or give up, and servers racing
// for one name: the server keeps serving and every good message arrives
// once.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>

#include "channel/ipcpath_unix.h"
#include "tests/channel/fixture.h"

namespace channeltest {
namespace {

using namespace std::chrono_literals;

long long RealtimeNsFromNow(std::chrono::milliseconds delay) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000ll + now.tv_nsec +
         std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
}

class FaultTest : public ChannelTest {};

TEST_F(FaultTest, ThirtyTwoClientsAtOnceAreEachDeliveredOnceNeverReentrantly) {
  constexpr int kClients = 32;
  TSimpleIPCServer server(nullptr);
  server.SetServerID("crowd");
  server.SetGlobal(true);
  std::map<std::string, int> seen;
  int depth = 0, maxDepth = 0;
  server.SetOnMessage([&](runtime::TObject*) {
    maxDepth = std::max(maxDepth, ++depth);
    ++seen[server.GetStringMessage()];
    // A handler may run a nested loop; messages completing meanwhile wait.
    for (int i = 0; i < 3; ++i) ProcessMessages();
    --depth;
  });
  server.StartServer();
  const std::string startAt = std::to_string(RealtimeNsFromNow(300ms));
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(
        StartPeer({"send", "crowd", "--start-at", startAt, "1:" + HexEncode("client " + std::to_string(i))}));
  for (auto& client : clients) EXPECT_EQ(PumpUntilExit(*client, 60s), 0) << client->Stdout();
  EXPECT_EQ(maxDepth, 1) << "the handler was re-entered";
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kClients));
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(seen["client " + std::to_string(i)], 1) << i;
}

TEST_F(FaultTest, MisbehavingPeersNeitherBlockGoodMessagesNorStopTheServer) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("sturdy");
  server.SetGlobal(true);
  std::vector<std::string> handled;
  server.SetOnMessage([&](runtime::TObject*) { handled.push_back(server.GetStringMessage()); });
  server.StartServer();
  const std::string socketPath = channel::PathsFor("sturdy")->socket;

  std::mt19937 random(11);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  struct Misbehaviour {
    const char* what;
    std::string bytes;
  };
  const std::vector<Misbehaviour> misbehaviours = {
      {"connects and sends nothing", ""},
      {"sends half a header", RawPeer::Header(1, 10).substr(0, 4)},
      {"announces 1000 bytes and sends 10", RawPeer::Header(1, 1000) + std::string(10, 'x')},
      {"announces the largest message and sends 1 MiB",
       RawPeer::Header(1, channel::kMaxMessageSize) + std::string(1 << 20, 'y')},
      {"announces 3 GiB and sends 10 bytes", RawPeer::Header(1, 3u << 30) + std::string(10, 'z')},
      {"sends random bytes", garbage},
  };
  const long residentBefore = ResidentKiB(getpid());
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (const Misbehaviour& m : misbehaviours) {
    peers.push_back(std::make_unique<RawPeer>(socketPath));
    if (!m.bytes.empty()) peers.back()->Send(m.bytes);
  }
  PumpFor(200ms);  // the server takes in what they sent

  auto good = StartPeer({"send", "sturdy", "1:" + HexEncode("good")});
  EXPECT_EQ(PumpUntilExit(*good, 10s), 0) << "a good client got through while bad peers hang on";
  EXPECT_EQ(handled, (std::vector<std::string>{"good"}));
  EXPECT_LT(ResidentKiB(getpid()) - residentBefore, 256 * 1024)
      << "memory follows the bytes received, not the announcement";

  peers.clear();  // they go away mid-message
  PumpFor(50ms);
  auto after = StartPeer({"send", "sturdy", "2:" + HexEncode("after")});
  EXPECT_EQ(PumpUntilExit(*after, 10s), 0);
  EXPECT_EQ(handled, (std::vector<std::string>{"good", "after"}));
  EXPECT_TRUE(server.Active());
}

// A later start that gave up waiting has told its user that its parameters
// did not get through; the server must not act on them when it gets to
// them. Whether the sender left before the server read the message (the
// server was stopped) or while the message waited behind a running handler,
// the message goes unheard, and the next good one is delivered.
TEST_F(FaultTest, AMessageWhoseSenderHasGivenUpIsNeverDelivered) {
  // The server is stopped while the message arrives and its sender leaves.
  {
    auto server = StartServerPeer({"frozen"}, ChildProcess::Group::Own);
    RawPeer quitter(channel::PathsFor("frozen")->socket);
    server->Kill(SIGSTOP);
    quitter.Send(RawPeer::Message(1, "gave up while the server was stopped"));
    quitter.Close();
    server->Kill(SIGCONT);
    auto good = StartPeer({"send", "frozen", "2:" + HexEncode("good")});
    EXPECT_EQ(good->Wait(20s), 0) << good->Stdout();
    std::vector<PeerMessage> messages = PeerMessages(server->Stdout());
    ASSERT_EQ(messages.size(), 1u) << server->Stdout();
    EXPECT_EQ(messages[0].data, HexEncode("good"));
  }
  // The message is read while the handler of another runs a nested loop,
  // and its sender leaves before that handler returns.
  {
    auto server = StartServerPeer({"busy", "--nested-loop-ms", "1000", "--handler-sleep-ms", "1000"});
    auto first = StartPeer({"send", "busy", "1:" + HexEncode("first")});
    ASSERT_TRUE(server->WaitForOutput("handling 1")) << server->Stdout();
    RawPeer quitter(channel::PathsFor("busy")->socket);
    quitter.Send(RawPeer::Message(1, "gave up while queued"));
    ASSERT_TRUE(server->WaitForOutput("looped 1")) << server->Stdout();
    quitter.Close();  // the first handler sleeps now, the message is read and waits
    EXPECT_EQ(first->Wait(20s), 0) << first->Stdout();
    auto good = StartPeer({"send", "busy", "2:" + HexEncode("good")});
    EXPECT_EQ(good->Wait(20s), 0) << good->Stdout();
    std::vector<std::string> data;
    for (const PeerMessage& m : PeerMessages(server->Stdout())) data.push_back(m.data);
    EXPECT_EQ(data, (std::vector<std::string>{HexEncode("first"), HexEncode("good")})) << server->Stdout();
  }
}

TEST_F(FaultTest, OfTwoServersStartingAtOnceExactlyOneWinsEveryTime) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string startAt = std::to_string(RealtimeNsFromNow(150ms));
    std::unique_ptr<ChildProcess> racers[2];
    for (auto& racer : racers) racer = StartPeer({"server", "race", "--start-at", startAt});
    auto decided = [](ChildProcess& p) {
      std::string out = p.Stdout();
      return out.find("ready ") != std::string::npos || out.find("error ") != std::string::npos;
    };
    ASSERT_TRUE(testing_support::WaitUntil([&] { return decided(*racers[0]) && decided(*racers[1]); }))
        << "round " << round;
    int winners = 0;
    for (auto& racer : racers) {
      std::string out = racer->Stdout();
      if (out.rfind("ready ", 0) == 0) {
        ++winners;
      } else {
        EXPECT_EQ(out, "error : Failed to create message window race\n") << "round " << round;
        EXPECT_EQ(racer->Wait(10s), 3);
      }
    }
    EXPECT_EQ(winners, 1) << "round " << round;
    // The winner dies in alternating ways; either way the name is free.
    for (auto& racer : racers) {
      racer->Kill(round % 2 ? SIGKILL : SIGTERM);
      racer->Wait();
    }
  }
}

}  // namespace
}  // namespace channeltest
