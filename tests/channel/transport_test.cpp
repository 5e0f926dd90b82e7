// Messages between real processes through the built-in transport: what
// arrives, when and where the handler runs, and how servers are found.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <random>
#include <thread>

#include "channel/election_unix.h"
#include "channel/ipcpath_unix.h"
#include "channel/protocol_unix.h"
#include "tests/channel/fixture.h"
#include "tests/common/environment.h"
#include "tests/common/watchdog.h"

namespace channeltest {
namespace {

using namespace std::chrono_literals;

class TransportTest : public ChannelTest {
 protected:
  // A global server in this process that records every message it handles.
  void StartRecordingServer(const std::string& id) {
    server = std::make_unique<TSimpleIPCServer>(nullptr);
    server->SetServerID(id);
    server->SetGlobal(true);
    server->SetOnMessage([this](runtime::TObject*) {
      received.push_back({server->MsgType(), server->GetStringMessage()});
    });
    server->StartServer();
  }

  std::unique_ptr<TSimpleIPCServer> server;
  std::vector<std::pair<std::int32_t, std::string>> received;
};

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t r = random();
    std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, n - i));
  }
  return bytes;
}

TEST_F(TransportTest, TypeAndBytesArriveUnchanged) {
  struct Case {
    const char* what;
    std::int32_t type;
    std::string bytes;
  };
  // Big and small in turn: a buffer that served a bigger message before must
  // not let any of its old bytes show.
  const std::vector<Case> cases = {
      {"the type of the ask frame and no bytes, first on its connection", INT32_MIN, ""},
      {"the type of the go and no bytes", INT32_MIN + 1, ""},
      {"no bytes", 0, ""},
      {"the largest message", 123456, RandomBytes(channel::kMaxMessageSize, 7)},
      {"one zero byte", -1, std::string(1, '\0')},
      {"one byte less than the largest", 654321, RandomBytes(channel::kMaxMessageSize - 1, 8)},
      {"every byte value", INT32_MIN, AllByteValues()},
      {"text", INT32_MAX, "a|b|"},
  };
  StartRecordingServer("payloads");
  std::vector<std::string> args{"send", "payloads"};
  for (std::size_t i = 0; i < cases.size(); ++i)
    args.push_back(std::to_string(cases[i].type) + ":@" + WriteFile("payload" + std::to_string(i), cases[i].bytes));
  auto peer = StartPeer(args);
  ASSERT_EQ(PumpUntilExit(*peer, 60s), 0) << peer->Stdout();
  ASSERT_EQ(received.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(received[i].first, cases[i].type) << cases[i].what;
    EXPECT_TRUE(received[i].second == cases[i].bytes)
        << cases[i].what << ": " << received[i].second.size() << " bytes arrived of " << cases[i].bytes.size();
  }
  EXPECT_EQ(server->MsgData().Size(), static_cast<std::int64_t>(cases.back().bytes.size()));
}

TEST_F(TransportTest, TheClientSendsTheWholeContentOfAnyStream) {
  const std::string bytes("abc\0def", 7);
  class PlainStream : public runtime::TStream {  // neither memory- nor string-backed
   public:
    explicit PlainStream(std::string data) : FData(std::move(data)) {}
    std::size_t Read(void* buffer, std::size_t count) override {
      std::size_t n = std::min(count, FData.size() - FPos);
      std::memcpy(buffer, FData.data() + FPos, n);
      FPos += n;
      return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, runtime::SeekOrigin origin) override {
      FPos = static_cast<std::size_t>(offset + (origin == runtime::SeekOrigin::End       ? FData.size()
                                                : origin == runtime::SeekOrigin::Current ? FPos
                                                                                         : 0));
      return static_cast<std::int64_t>(FPos);
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t) override {}

   private:
    std::string FData;
    std::size_t FPos = 0;
  };
  runtime::TMemoryStream memory;
  memory.Write(bytes.data(), bytes.size());  // position left at the end
  runtime::TStringStream text(bytes);
  text.SetPosition(3);
  PlainStream plain(bytes);
  plain.SetPosition(5);

  auto peer = StartServerPeer({"streams"});
  TSimpleIPCClient client(nullptr);
  client.SetServerID("streams");
  client.Connect();
  client.SendMessage(1, memory);
  client.SendMessage(2, text);
  client.SendMessage(3, plain);
  client.SendStringMessage(4, bytes);
  // Each send has returned, so each message has been handled.
  std::vector<PeerMessage> messages = PeerMessages(peer->Stdout());
  ASSERT_EQ(messages.size(), 4u) << peer->Stdout();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(messages[i].type, i + 1);
    EXPECT_EQ(messages[i].data, HexEncode(bytes)) << "message " << i + 1;
    EXPECT_EQ(messages[i].thread + " " + messages[i].loop, "main in") << "delivered by the peer's own loop";
  }
}

TEST_F(TransportTest, TheHandlerRunsOnTheServersThreadInsideItsLoopBeforeTheSendReturns) {
  // The peer prints "sent" as soon as its send returns; the handler takes its
  // time, so an early acknowledgement would show as "sent" during it.
  server = std::make_unique<TSimpleIPCServer>(nullptr);
  server->SetServerID("timing");
  server->SetGlobal(true);
  std::unique_ptr<ChildProcess> peer;
  const std::thread::id testThread = std::this_thread::get_id();
  int calls = 0;
  bool sentDuringHandler = true;
  std::thread::id handlerThread;
  server->SetOnMessage([&](runtime::TObject*) {
    ++calls;
    handlerThread = std::this_thread::get_id();
    std::this_thread::sleep_for(300ms);
    sentDuringHandler = peer->Stdout().find("sent 1") != std::string::npos;
  });
  server->StartServer();
  peer = StartPeer({"send", "timing", "5:" + HexEncode("x")});
  std::this_thread::sleep_for(200ms);  // the peer has sent by now, but nothing runs the loop
  EXPECT_EQ(calls, 0) << "the handler runs only inside the loop";
  ASSERT_EQ(PumpUntilExit(*peer), 0) << peer->Stdout();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handlerThread, testThread);
  EXPECT_FALSE(sentDuringHandler) << "the client's send returned before the handler had run";
  EXPECT_EQ(peer->Stdout(), "sent 1\n");
}

TEST_F(TransportTest, AShorterSecondMessageReplacesTheFirstCompletely) {
  StartRecordingServer("replace");
  auto peer = StartPeer({"send", "replace", "1:" + HexEncode("a long first message"), "2:" + HexEncode("ab"), "3:"});
  ASSERT_EQ(PumpUntilExit(*peer), 0) << peer->Stdout();
  EXPECT_EQ(received,
            (std::vector<std::pair<std::int32_t, std::string>>{{1, "a long first message"}, {2, "ab"}, {3, ""}}));
  EXPECT_EQ(server->MsgType(), 3);
  EXPECT_EQ(server->MsgData().Size(), 0);
}

TEST_F(TransportTest, WithoutAHandlerTheMessageStaysStoredAndPending) {
  TSimpleIPCServer quiet(nullptr);
  quiet.SetServerID("quiet");
  quiet.SetGlobal(true);
  quiet.StartServer();
  TIPCServerComm* comm = quiet.IPCComm();
  EXPECT_FALSE(comm->PeekMessage(50)) << "nothing has come yet";

  auto peer = StartPeer({"send", "quiet", "7:" + HexEncode("kept")});
  // PeekMessage waits for the message on its own, without the loop running.
  EXPECT_TRUE(comm->PeekMessage(20000));
  ASSERT_EQ(peer->Wait(20s), 0) << "the send returns once the message is stored";
  EXPECT_EQ(quiet.MsgType(), 7);
  EXPECT_EQ(quiet.GetStringMessage(), "kept");
  EXPECT_TRUE(comm->PeekMessage(0)) << "still pending";

  std::vector<std::string> handled;
  quiet.SetOnMessage([&](runtime::TObject*) { handled.push_back(quiet.GetStringMessage()); });
  quiet.ReadMessage();  // consumes the pending message and runs the handler
  EXPECT_EQ(handled, (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(comm->PeekMessage(50)) << "a read consumes the pending message";

  auto second = StartPeer({"send", "quiet", "8:" + HexEncode("next")});
  ASSERT_EQ(PumpUntilExit(*second), 0);
  EXPECT_EQ(handled, (std::vector<std::string>{"kept", "next"})) << "with a handler, delivery is immediate";
}

TEST_F(TransportTest, AHandlerThatFailsNeitherHoldsTheClientNorStopsTheServer) {
  server = std::make_unique<TSimpleIPCServer>(nullptr);
  server->SetServerID("failing");
  server->SetGlobal(true);
  std::vector<std::string> handled;
  server->SetOnMessage([&](runtime::TObject*) {
    handled.push_back(server->GetStringMessage());
    if (handled.size() == 1) throw std::runtime_error("handler failed");
  });
  server->StartServer();
  auto peer = StartPeer({"send", "failing", "1:" + HexEncode("first"), "1:" + HexEncode("second")});
  ASSERT_EQ(PumpUntilExit(*peer), 0) << peer->Stdout();
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "second"}));
}

TEST_F(TransportTest, ServerRunningIsFalseOnceTheServerIsStoppedOrKilled) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID("mortal");

  // Stopped from inside its own handler.
  auto stopping = StartServerPeer({"mortal", "--stop-after", "1"});
  EXPECT_TRUE(client.ServerRunning());
  client.Connect();
  client.SendStringMessage(1, "stop");
  EXPECT_TRUE(stopping->WaitForOutput("stopped"));
  EXPECT_FALSE(client.ServerRunning());
  EXPECT_EQ(ErrorOf([&] { client.SendStringMessage(2, "lost"); }),
            ": Server with ID mortal went away before it handled the message.")
      << "a message to a vanished server is not delivered, and its sender hears so";
  client.Disconnect();
  EXPECT_THROW(client.Connect(), EIPCServerGone);
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }), ": Server with ID mortal is not active.");
  EXPECT_TRUE(stopping->Running()) << "the process lives on; only the server is gone";

  // Killed: its socket file stays behind and must not count.
  auto killed = StartServerPeer({"mortal"});
  EXPECT_TRUE(client.ServerRunning());
  killed->Kill(SIGKILL);
  killed->Wait();
  std::optional<channel::ServerPaths> paths = channel::PathsFor("mortal");
  ASSERT_TRUE(paths);
  struct stat st {};
  ASSERT_EQ(lstat(paths->socket.c_str(), &st), 0) << "the killed server's socket is left behind";
  EXPECT_FALSE(client.ServerRunning());
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }), ": Server with ID mortal is not active.");

  // The next start takes the name over.
  auto next = StartServerPeer({"mortal"});
  client.Connect();
  client.SendStringMessage(3, "hello");
  EXPECT_EQ(PeerMessages(next->Stdout()).size(), 1u);
}

TEST_F(TransportTest, NonGlobalServersOfTwoProcessesDoNotMeet) {
  auto a = StartServerPeer({"twin", "--local"});
  auto b = StartServerPeer({"twin", "--local"});
  std::string idA = LinesStartingWith(a->Stdout(), "ready ").at(0).substr(6);
  std::string idB = LinesStartingWith(b->Stdout(), "ready ").at(0).substr(6);
  EXPECT_EQ(idA, std::to_string(a->Pid()));
  EXPECT_EQ(idB, std::to_string(b->Pid()));

  TSimpleIPCClient anyone(nullptr);
  anyone.SetServerID("twin");
  EXPECT_FALSE(anyone.ServerRunning()) << "an empty instance finds neither";
  EXPECT_EQ(ErrorOf([&] { anyone.Connect(); }), ": Server with ID twin is not active.");

  TSimpleIPCClient toA(nullptr);
  toA.SetServerID("twin");
  toA.SetServerInstance(idA);
  ASSERT_TRUE(toA.ServerRunning());
  toA.Connect();
  toA.SendStringMessage(1, "for a");
  EXPECT_EQ(PeerMessages(a->Stdout()).size(), 1u);
  EXPECT_EQ(PeerMessages(b->Stdout()).size(), 0u);

  // A global server of the same ID is yet another name.
  auto global = StartServerPeer({"twin"});
  EXPECT_TRUE(anyone.ServerRunning());
  EXPECT_TRUE(toA.ServerRunning());
}

// A server on the X display :71, and a client on the desktop of the case.
struct Scope {
  const char* name;
  const char* display;  // null: unset
  const char* wayland;
  bool meets;
};

// The cases set the desktop's variables; the fixture puts them back.
class DesktopScopeTest : public TransportTest, public ::testing::WithParamInterface<Scope> {
 protected:
  const testing_support::KeptVariable FX11{"DISPLAY"}, FWayland{"WAYLAND_DISPLAY"};
};

TEST_P(DesktopScopeTest, ServersAreScopedToTheirDesktop) {
  const Scope& s = GetParam();
  setenv("DISPLAY", ":71", 1);
  StartRecordingServer("desk");
  s.display ? setenv("DISPLAY", s.display, 1) : unsetenv("DISPLAY");
  s.wayland ? setenv("WAYLAND_DISPLAY", s.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
  TSimpleIPCClient client(nullptr);
  client.SetServerID("desk");
  EXPECT_EQ(client.ServerRunning(), s.meets);
}

INSTANTIATE_TEST_SUITE_P(Scopes, DesktopScopeTest,
                         ::testing::Values(Scope{"TheSameDisplay", ":71", nullptr, true},
                                           Scope{"AnotherDisplay", ":72", nullptr, false},
                                           Scope{"NoDesktop", nullptr, nullptr, false},
                                           Scope{"ACompositorBesideTheDisplay", ":71", "wayland-1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace channeltest

namespace channeltest {
namespace {

// A client may bound its send. A server that does not take the message in
// time (a stopped process) makes the send fail with the not-responding
// error, also for a message too big for the socket's buffers; without the
// bound, and with a server that answers, nothing changes.
TEST_F(TransportTest, ABoundedSendGivesUpOnAServerThatDoesNotRespond) {
  auto peer = StartServerPeer({"sleepy"}, ChildProcess::Group::Own);
  TSimpleIPCClient client(nullptr);
  client.SetServerID("sleepy");
  client.SetSendTimeout(400);
  client.Connect();
  client.SendStringMessage(1, "awake");
  EXPECT_EQ(PeerMessages(peer->Stdout()).size(), 1u) << "a bounded send to a live server is an ordinary send";

  peer->Kill(SIGSTOP);
  for (const std::string& data : {std::string("small"), RandomBytes(8u << 20, 3)}) {
    client.Disconnect();
    client.Connect();  // the kernel takes the connection for the stopped server
    auto start = std::chrono::steady_clock::now();
    testing_support::Watchdog bound("a send bounded to 400 ms", 60s);
    EXPECT_EQ(ErrorOf([&] { client.SendStringMessage(2, data); }),
              ": Server with ID sleepy does not respond; the message was not delivered.")
        << data.size() << " bytes";
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, 10s);
    EXPECT_FALSE(client.Busy());
  }
  EXPECT_TRUE(client.ServerClaimed()) << "a stopped server still holds its name";
  peer->Kill(SIGCONT);
  client.Disconnect();
  client.Connect();
  client.SendStringMessage(3, "again");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return PeerMessages(peer->Stdout()).size() >= 2; }));
  std::vector<PeerMessage> messages = PeerMessages(peer->Stdout());
  ASSERT_EQ(messages.size(), 2u) << "abandoned messages are not delivered late\n" << peer->Stdout();
  EXPECT_EQ(messages[1].type, 3);

  peer->Kill(SIGKILL);
  peer->Wait();
  EXPECT_FALSE(client.ServerClaimed()) << "a dead server holds nothing";
}

// A stopped server whose queue of pending connections is full is still a
// live one, and a bounded client does not wait for it beyond its time.
TEST_F(TransportTest, AServerWithAFullQueueIsRunningAndABoundedClientGivesUpConnecting) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 10000) GTEST_SKIP() << "needs room for ten thousand descriptors";

  auto peer = StartServerPeer({"crowded"}, ChildProcess::Group::Own);
  peer->Kill(SIGSTOP);
  std::optional<channel::ServerPaths> paths = channel::PathsFor("crowded");
  ASSERT_TRUE(paths);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, paths->socket.c_str(), sizeof address.sun_path - 1);
  std::vector<int> queued;
  bool full = false;
  while (!full && queued.size() < 9000) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      queued.push_back(fd);
      continue;
    }
    full = errno == EAGAIN;
    close(fd);
  }
  ASSERT_TRUE(full) << "the queue took " << queued.size() << " connections";

  TSimpleIPCClient client(nullptr);
  client.SetServerID("crowded");
  EXPECT_TRUE(client.ServerRunning());
  // Long enough that a connect which waited its time twice (2 s) stands
  // apart from one that waited it once, also on a loaded machine.
  client.SetSendTimeout(1000);
  auto start = std::chrono::steady_clock::now();
  testing_support::Watchdog bound("a connect bounded to 1 s", 60s);
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }),
            ": Server with ID crowded does not respond; the message was not delivered.");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 1800ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_FALSE(client.Active());

  for (int fd : queued) close(fd);
  peer->Kill(SIGCONT);
  // The server first takes in the thousands of connections that waited in
  // its queue; a bounded client waits for that as a later start does, not
  // the 1 s that found it busy (too short on a loaded sanitizer build).
  client.SetSendTimeout(10000);
  client.Connect();
  client.SendStringMessage(4, "through");
  std::vector<PeerMessage> messages = PeerMessages(peer->Stdout());
  ASSERT_EQ(messages.size(), 1u) << peer->Stdout();
  EXPECT_EQ(messages[0].type, 4);
}

// A server that stops while a client's message is on its way has not
// handled it, wherever the message was: still in the queue of connections
// the listener had not taken, or read and not yet handled. The send raises
// EIPCServerGone (the sender may elect again), never returns as if the
// message had arrived; the message handled before it was acknowledged.
TEST_F(TransportTest, ASendToAServerThatStopsBeforeHandlingItRaisesServerGone) {
  struct Case {
    const char* where;
    bool accepted;  // the server took the connection and read the message
  };
  for (const Case& c : {Case{"queued at the listener", false}, Case{"read, not yet handled", true}}) {
    SCOPED_TRACE(c.where);
    std::optional<channel::ServerPaths> paths = channel::PathsFor("closing");
    ASSERT_TRUE(paths);
    sockaddr_un address{};
    ASSERT_TRUE(channel::FillAddress(paths->socket, address));
    runtime::UniqueFd lock = channel::TakeServerLock(paths->lock);
    ASSERT_TRUE(lock);
    std::optional<channel::BoundSocket> listener = channel::BindListener(paths->socket, address);
    ASSERT_TRUE(listener);

    TSimpleIPCClient client(nullptr);
    client.SetServerID("closing");
    client.SetSendTimeout(10000);
    client.Connect();
    std::string error;
    std::atomic<pid_t> senderThread{0};
    std::thread sender([&] {
      senderThread = gettid();
      error = ErrorOf([&] { client.SendStringMessage(7, "on its way"); });
    });
    runtime::UniqueFd connection;
    if (c.accepted) {
      pollfd p{listener->fd.Get(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1);
      connection = runtime::UniqueFd(accept4(listener->fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      ASSERT_TRUE(connection);
      char header[channel::kHeaderSize + 10];
      std::size_t got = 0;
      while (got < sizeof header) {
        ssize_t n = recv(connection.Get(), header + got, sizeof header - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
      }
    } else {
      // The message is in the socket: the sender waits for the answer.
      ASSERT_TRUE(testing_support::WaitUntil(
          [&] { return senderThread && testing_support::BlockedInPoll(getpid(), senderThread); }));
    }
    // The server stops: its socket and lock file go, its connections close.
    unlink(paths->socket.c_str());
    listener.reset();
    connection.Reset();
    unlink(paths->lock.c_str());
    lock.Reset();
    {
      testing_support::Watchdog bound("a send to a server that stopped", 60s);
      sender.join();
    }
    EXPECT_EQ(error, ": Server with ID closing went away before it handled the message.");
    EXPECT_THROW(client.SendStringMessage(8, "after"), EIPCServerGone) << "the connection carries nothing more";
    EXPECT_FALSE(client.Busy());
  }
}

}  // namespace
}  // namespace channeltest
