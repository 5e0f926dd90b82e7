// Peers that hold connections open, send next to nothing, or crowd in by
// the thousand: the server neither spins nor locks good starts out for
// good, drops connections that complete no message in time, and grows with
// the bytes peers send, not with how many they are or what they announce.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "channel/ipcpath_unix.h"
#include "tests/channel/fixture.h"

namespace channeltest {
namespace {

using namespace std::chrono_literals;

rlim_t OwnDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// The soft and hard limits of open files of a process.
std::pair<std::string, std::string> DescriptorLimitsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(14));
      std::string soft, hard;
      fields >> soft >> hard;
      return {soft, hard};
    }
  return {};
}

// Waits until what count() gives has stopped changing for a while.
int Settled(const std::function<int()>& count) {
  int last = count();
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(100ms);
    int now = count();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

class LoadTest : public ChannelTest {};

TEST_F(LoadTest, AStartingProgramRaisesItsDescriptorLimitToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlimit low{std::min<rlim_t>(256, own.rlim_max / 2), own.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto server = StartServerPeer({"limits"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  auto [soft, hard] = DescriptorLimitsOf(server->Pid());
  EXPECT_EQ(hard, std::to_string(own.rlim_max));
  EXPECT_EQ(soft, hard) << "started with a soft limit of " << low.rlim_cur;
}

// A server allowed 1,024 descriptors, held by 1,100 connections that send
// nothing: the ones it cannot accept wait in the backlog, the server rests
// instead of spinning on its listener, a good start gets its message
// through long before the idle limit (idle connections make room for it),
// and all the idle ones are dropped in the end.
TEST_F(LoadTest, WithItsDescriptorsUsedUpTheServerNeitherSpinsNorLocksOutAGoodStart) {
  constexpr int kLimit = 1024;
  constexpr int kIdle = 1100;
  if (OwnDescriptorLimit() < kIdle + 100) GTEST_SKIP() << "this process may not open " << kIdle << " sockets";
  auto server = StartServerPeer({"crowded", "--nofile", std::to_string(kLimit)});
  const std::string socketPath = channel::PathsFor("crowded")->socket;
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawPeer>(socketPath));
  const int held = Settled([&] { return OpenDescriptors(server->Pid()); });
  EXPECT_GE(held, kLimit - 64) << "the server took in about as many connections as it may";
  EXPECT_LE(held, kLimit - 8) << "connections left no descriptors for the rest of the program";

  const double before = CpuSeconds(server->Pid());
  std::this_thread::sleep_for(2s);
  const double used = CpuSeconds(server->Pid()) - before;
  std::cout << "server processor time over 2 s with " << kIdle << " idle connections and " << held
            << " descriptors open: " << used << " s\n";
  EXPECT_LT(used, 0.5) << "the server spins on a listener it cannot accept from";

  const auto start = std::chrono::steady_clock::now();
  auto good = StartPeer({"send", "crowded", "1:" + HexEncode("good")});
  EXPECT_EQ(good->Wait(40s), 0) << "the good start did not get through: " << good->Stdout();
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "the good start got through after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, 6s) << "the good start waited for the idle limit";
  std::vector<PeerMessage> messages = PeerMessages(server->Stdout());
  ASSERT_EQ(messages.size(), 1u) << server->Stdout();
  EXPECT_EQ(messages[0].data, HexEncode("good"));
  // Those the server took in all went within the idle limit of each other.
  int dropped = 0;
  testing_support::WaitUntil(
      [&] {
        dropped = 0;
        for (auto& peer : idle) dropped += peer->Check().closed ? 1 : 0;
        return dropped >= held - 32;
      },
      20s);
  EXPECT_GE(dropped, held - 32) << "the idle connections the server held were dropped";
}

// Peers in this process, so that each can be seen at the moment it matters:
// two that never complete a message and one that completed one and then
// idles are dropped within the idle limit; one whose message is being
// handled all that while is not, and gets its acknowledgement.
TEST_F(LoadTest, AConnectionThatCompletesNoMessageInTimeIsDroppedUnlessItsMessageIsBeingHandled) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("idle");
  server.SetGlobal(true);
  std::unique_ptr<RawPeer> silent, halfHeader, doneAndIdle, slow;
  auto closedOnes = [&] {
    std::string closed;
    for (auto* peer : {silent.get(), halfHeader.get(), doneAndIdle.get(), slow.get()})
      closed += peer->Check().closed ? "x" : "-";
    return closed;
  };
  std::vector<std::string> handled;
  std::string closedEarly, closedLate;
  server.SetOnMessage([&](runtime::TObject*) {
    handled.push_back(server.GetStringMessage());
    if (handled.back() != "slow") return;
    PumpFor(5s);  // half the idle limit: nobody may be dropped yet
    closedEarly = closedOnes();
    Pump([&] { return closedOnes() == "xxx-"; }, 25s);
    closedLate = closedOnes();
  });
  server.StartServer();
  const std::string socketPath = channel::PathsFor("idle")->socket;
  silent = std::make_unique<RawPeer>(socketPath);
  halfHeader = std::make_unique<RawPeer>(socketPath);
  halfHeader->Send(RawPeer::Header(1, 10).substr(0, 4));
  doneAndIdle = std::make_unique<RawPeer>(socketPath);
  doneAndIdle->Send(RawPeer::Message(1, "done"));
  ASSERT_TRUE(Pump([&] { return doneAndIdle->Check().acks == 1; }));
  slow = std::make_unique<RawPeer>(socketPath);
  slow->Send(RawPeer::Message(1, "slow"));
  ASSERT_TRUE(Pump([&] { return slow->Check().acks == 1 || slow->Check().closed; }, 40s));

  EXPECT_EQ(handled, (std::vector<std::string>{"done", "slow"}));
  EXPECT_EQ(closedEarly, "----") << "silent, half a header, done and idle, slow: none idled long enough yet";
  EXPECT_EQ(closedLate, "xxx-") << "silent, half a header, done and idle, slow: the handled one stays";
  EXPECT_EQ(slow->Check().acks, 1);
  EXPECT_FALSE(slow->Check().closed);
}

// The idle limit counts from when bytes arrive, not from when a busy loop
// gets round to reading them: a message that came in time but waited,
// unread, past the limit while the loop was held up is delivered; a
// connection that sent nothing is dropped.
TEST_F(LoadTest, AMessageThatCameInTimeCountsEvenWhenTheLoopReadsItLate) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("late");
  server.SetGlobal(true);
  std::vector<std::string> handled;
  server.SetOnMessage([&](runtime::TObject*) { handled.push_back(server.GetStringMessage()); });
  server.StartServer();
  const std::string socketPath = channel::PathsFor("late")->socket;
  // Both are taken in (a descriptor each, beside the peers' own), so both
  // are on the clock.
  const int descriptors = OpenDescriptors(getpid());
  RawPeer silent(socketPath);
  RawPeer punctual(socketPath);
  ASSERT_TRUE(Pump([&] { return OpenDescriptors(getpid()) == descriptors + 4; }));
  punctual.Send(RawPeer::Message(1, "in time"));
  std::this_thread::sleep_for(11s);  // the loop is held up past the limit
  ASSERT_TRUE(Pump([&] { return punctual.Check().acks > 0 || punctual.Check().closed; }));
  EXPECT_EQ(punctual.Check().acks, 1);
  EXPECT_FALSE(punctual.Check().closed);
  EXPECT_EQ(handled, (std::vector<std::string>{"in time"}));
  EXPECT_TRUE(Pump([&] { return silent.Check().closed; }, 2s));
}

// Memory follows the bytes peers send: thousands of peers that send a few
// bytes each add little, peers that send much add about that much, and all
// of it goes back when they leave.
TEST_F(LoadTest, TheServersMemoryFollowsTheBytesPeersSendAndFallsBackWhenTheyLeave) {
  struct Crowd {
    const char* what;
    int peers;
    std::uint32_t announced;
    std::size_t sent;  // of the announced bytes
  };
  const std::vector<Crowd> crowds = {
      {"3,000 peers announcing 1 MiB and sending 1 byte", 3000, 1u << 20, 1},
      {"100 peers announcing 4 MiB and sending 512 KiB", 100, 4u << 20, 512u << 10},
  };
  if (OwnDescriptorLimit() < 3100) GTEST_SKIP() << "this process may not open 3,000 sockets";
  // The sanitizer's allocator holds freed memory back in a quarantine; the
  // server's own return of memory shows only without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  auto server =
      StartPeer({"server", "thrifty"}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
  ASSERT_TRUE(server->WaitForOutput("ready ")) << server->Stdout() << server->Stderr();
  const pid_t pid = server->Pid();
  const std::string socketPath = channel::PathsFor("thrifty")->socket;
  if (DescriptorLimitsOf(pid).first != "unlimited" && std::stol(DescriptorLimitsOf(pid).first) < 3100)
    GTEST_SKIP() << "the server may not hold 3,000 connections";

  for (const Crowd& crowd : crowds) {
    const int descriptors = Settled([&] { return OpenDescriptors(pid); });
    const long before = ResidentKiB(pid);
    std::vector<std::unique_ptr<RawPeer>> peers;
    const std::string bytes = RawPeer::Header(1, crowd.announced) + std::string(crowd.sent, 'm');
    for (int i = 0; i < crowd.peers; ++i) {
      peers.push_back(std::make_unique<RawPeer>(socketPath));
      peers.back()->Send(bytes);
    }
    EXPECT_EQ(Settled([&] { return OpenDescriptors(pid); }), descriptors + crowd.peers) << crowd.what;
    Settled([&] { return static_cast<int>(ResidentKiB(pid) / 256); });
    const long during = ResidentKiB(pid);
    peers.clear();
    EXPECT_EQ(Settled([&] { return OpenDescriptors(pid); }), descriptors) << crowd.what;
    const long after = ResidentKiB(pid);

    const long receivedKiB = static_cast<long>(crowd.peers * bytes.size() / 1024);
    std::cout << crowd.what << ": resident " << before << " KiB before, " << during << " KiB with them (" << receivedKiB
              << " KiB received), " << after << " KiB after they left\n";
    EXPECT_LT(during - before, 2 * receivedKiB + 16 * 1024) << crowd.what << ": grows with the bytes received";
    EXPECT_LT(after - before, 8 * 1024) << crowd.what << ": given back when they leave";
  }
  EXPECT_TRUE(server->Running());
}

// Limits measure a transfer that stops moving, not one busy moving many
// bytes: a message that takes longer than the idle limit to come, byte
// after byte, is delivered; a connection whose bytes stop is dropped the
// idle limit after its last byte, not after it was accepted.
TEST_F(LoadTest, ATransferThatKeepsMovingOutlastsTheIdleLimitAndOneThatStopsDoesNot) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("moving");
  server.SetGlobal(true);
  std::vector<std::size_t> handled;
  server.SetOnMessage([&](runtime::TObject*) { handled.push_back(server.GetStringMessage().size()); });
  server.StartServer();
  const std::string socketPath = channel::PathsFor("moving")->socket;
  constexpr std::size_t kSize = 12u << 20, kChunk = 64u << 10;
  RawPeer moving(socketPath), stopping(socketPath);
  moving.Send(RawPeer::Header(1, kSize));
  stopping.Send(RawPeer::Header(1, 1u << 20) + std::string(1024, 's'));
  const auto begin = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < kSize; sent += kChunk) {
    moving.Send(std::string(kChunk, 'm'));
    PumpFor(60ms);
    // The other moves once, half way, then stops for good.
    if (sent == kSize / 2) stopping.Send(std::string(1024, 's'));
  }
  const auto took = std::chrono::steady_clock::now() - begin;
  std::cout << "12 MiB sent in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  ASSERT_GT(took, 10500ms) << "the transfer must take longer than the idle limit to show anything";
  ASSERT_TRUE(Pump([&] { return moving.Check().acks > 0 || moving.Check().closed; }, 10s));
  EXPECT_EQ(moving.Check().acks, 1) << "a message still coming was cut at the idle limit";
  EXPECT_EQ(handled, std::vector<std::size_t>{kSize});
  EXPECT_FALSE(stopping.Check().closed) << "dropped counting from its accept, not from its last byte";
  EXPECT_TRUE(Pump([&] { return stopping.Check().closed; }, 12s)) << "a transfer that stopped moving was kept";
}

// Readers that take no reply: three senders whose 10 MiB replies stay in
// their sockets, unread, hold up neither the loop nor a good sender, and
// are dropped once their replies stop moving.
TEST_F(LoadTest, ReadersThatTakeNoReplyHoldUpNobody) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("unread");
  server.SetGlobal(true);
  server.SetOnMessage([&](runtime::TObject*) {
    server.SetReplyData(server.GetStringMessage() == "big" ? std::string(10u << 20, 'r') : "small");
  });
  server.StartServer();
  const std::string socketPath = channel::PathsFor("unread")->socket;
  const int descriptors = OpenDescriptors(getpid());
  std::vector<std::unique_ptr<RawPeer>> unread;
  for (int i = 0; i < 3; ++i) {
    unread.push_back(std::make_unique<RawPeer>(socketPath));
    unread.back()->Send(RawPeer::Message(1, "big"));
  }
  PumpFor(300ms);
  EXPECT_EQ(OpenDescriptors(getpid()), descriptors + 6) << "both ends of each connection";

  std::atomic<bool> done{false};
  std::string outcome;
  const auto begin = std::chrono::steady_clock::now();
  std::thread good([&] {
    TSimpleIPCClient client(nullptr);
    client.SetServerID("unread");
    client.SetSendTimeout(5000);
    try {
      client.SetActive(true);
      client.SendStringMessage(2, "good");
      outcome = client.ReplyData().value_or("no reply");
    } catch (const EIPCError& e) {
      outcome = e.what();
    }
    done = true;
  });
  Pump([&] { return done.load(); }, 20s);
  good.join();
  const auto took = std::chrono::steady_clock::now() - begin;
  std::cout << "the good sender got its reply after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_EQ(outcome, "small");
  // Their replies stopped moving: dropped within the idle limit.
  EXPECT_TRUE(Pump([&] { return OpenDescriptors(getpid()) == descriptors + 3; }, 15s))
      << "the readers that take nothing were kept";
}

// The largest message: a frame that announces more is dropped without a
// byte of it read, and the server serves on; a sender refuses such a
// message before anything of it travels.
TEST_F(LoadTest, AMessageOverTheLargestIsDroppedUnreadAndRefusedBySenders) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("largest");
  server.SetGlobal(true);
  std::vector<std::size_t> handled;
  server.SetOnMessage([&](runtime::TObject*) { handled.push_back(server.GetStringMessage().size()); });
  server.StartServer();
  const std::string socketPath = channel::PathsFor("largest")->socket;
  RawPeer over(socketPath);
  over.Send(RawPeer::Header(1, channel::kMaxMessageSize + 1) + "abc");
  EXPECT_TRUE(Pump([&] { return over.Check().closed; }, 5s));
  RawPeer largest(socketPath);
  largest.Send(RawPeer::Message(2, std::string(channel::kMaxMessageSize, 'l')));
  EXPECT_TRUE(Pump([&] { return largest.Check().acks == 1; }));
  EXPECT_EQ(handled, std::vector<std::size_t>{channel::kMaxMessageSize});

  TSimpleIPCClient client(nullptr);
  client.SetServerID("largest");
  client.SetSendTimeout(5000);
  client.SetActive(true);
  const std::string tooLarge(channel::kMaxMessageSize + 1, 't');
  EXPECT_THROW(client.SendStringMessage(3, tooLarge), EIPCTooLarge);
  PumpFor(300ms);
  EXPECT_EQ(handled.size(), 1u);
}

// A server gives the memory of a large message back once it is handled,
// rather than keeping it until a message as large comes again.
TEST_F(LoadTest, TheServerGivesTheMemoryOfALargeMessageBack) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  auto server =
      StartPeer({"server", "large"}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
  ASSERT_TRUE(server->WaitForOutput("ready ")) << server->Stdout() << server->Stderr();
  const long before = ResidentKiB(server->Pid());
  const std::string file = WriteFile("large", std::string(15u << 20, 'x'));
  auto sender = StartPeer({"send", "large", "1:@" + file});
  EXPECT_EQ(PumpUntilExit(*sender, 30s), 0) << sender->Stdout();
  ASSERT_EQ(PeerMessages(server->Stdout()).size(), 1u) << server->Stdout();
  const long after = Settled([&] { return static_cast<int>(ResidentKiB(server->Pid()) / 256); }) * 256L;
  std::cout << "resident " << before << " KiB before a 15 MiB message, " << after << " KiB after it\n";
  EXPECT_LT(after - before, 4 * 1024) << "the message's memory stays with the server";
}

}  // namespace
}  // namespace channeltest
