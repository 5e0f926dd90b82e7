// Many clients at once, peers that misbehave, and servers racing for one
// name: the server keeps serving and every good message arrives once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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

// A raw connection to a server's socket, to play a peer that does not follow
// the protocol.
class RawPeer {
 public:
  explicit RawPeer(const std::string& socketPath) {
    FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketPath;
  }
  ~RawPeer() { close(FFd); }
  // Sends without blocking, running the loop while the socket is full, as
  // the server in this process must read for the bytes to go.
  void Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        break;
      else
        gui::Application->ProcessMessages();
    }
    EXPECT_EQ(sent, bytes.size());
  }
  static std::string Header(std::int32_t type, std::uint32_t length) {
    std::string header(8, '\0');
    std::memcpy(header.data(), &type, 4);
    std::memcpy(header.data() + 4, &length, 4);
    return header;
  }

 private:
  int FFd = -1;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class FaultTest : public ChannelTest {};

TEST_F(FaultTest, ThirtyTwoClientsAtOnceAreEachDeliveredOnceNeverReentrantly) {
  constexpr int kClients = 32;
  TSimpleIPCServer server(nullptr);
  server.SetServerID("crowd");
  server.SetGlobal(true);
  std::map<std::string, int> seen;
  int depth = 0, maxDepth = 0;
  server.SetOnMessage([&](rtl::TObject*) {
    maxDepth = std::max(maxDepth, ++depth);
    ++seen[server.GetStringMessage()];
    // A handler may run a nested loop; messages completing meanwhile wait.
    for (int i = 0; i < 3; ++i) gui::Application->ProcessMessages();
    --depth;
  });
  server.StartServer();
  const std::string startAt = std::to_string(RealtimeNsFromNow(300ms));
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(StartPeer({"send", "crowd", "--start-at", startAt, "1:" + Hex("client " + std::to_string(i))}));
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
  server.SetOnMessage([&](rtl::TObject*) { handled.push_back(server.GetStringMessage()); });
  server.StartServer();
  const std::string socketPath = simpleipc_unix::PathsFor("sturdy")->socket;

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
      {"announces 3 GiB and sends 1 MiB", RawPeer::Header(1, 3u << 30) + std::string(1 << 20, 'y')},
      {"sends random bytes", garbage},
  };
  const long residentBefore = ResidentKiB();
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (const Misbehaviour& m : misbehaviours) {
    peers.push_back(std::make_unique<RawPeer>(socketPath));
    if (!m.bytes.empty()) peers.back()->Send(m.bytes);
  }
  PumpFor(200ms);  // the server takes in what they sent

  auto good = StartPeer({"send", "sturdy", "1:" + Hex("good")});
  EXPECT_EQ(PumpUntilExit(*good, 10s), 0) << "a good client got through while bad peers hang on";
  EXPECT_EQ(handled, (std::vector<std::string>{"good"}));
  EXPECT_LT(ResidentKiB() - residentBefore, 256 * 1024) << "memory follows the bytes received, not the announcement";

  peers.clear();  // they go away mid-message
  PumpFor(50ms);
  auto after = StartPeer({"send", "sturdy", "2:" + Hex("after")});
  EXPECT_EQ(PumpUntilExit(*after, 10s), 0);
  EXPECT_EQ(handled, (std::vector<std::string>{"good", "after"}));
  EXPECT_TRUE(server.Active());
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
