// The message-window transport between real Windows processes: the error
// texts as the endpoints raise them, messages carried unchanged, the window
// the server makes, non-global servers told apart by process ID, and the
// election that lets only one server of a name start. This process is one
// side; winmsg_peer is the other.
#include <windows.h>
// The endpoints have operations of these names.
#undef PeekMessage
#undef SendMessage

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/servername.h"
#include "channel/simpleipc.h"
#include "tests/common/ipc_error.h"
#include "tests/windows/test_names.h"
#include "tests/windows/winmsg_support.h"

namespace winmsgtest {
namespace {

using testing_support::ErrorOf;
using testing_support::LinesStartingWith;

constexpr const char kWindowClass[] = "KELMsgWindowCls";

struct Message {
  std::int32_t type;
  std::string data;
  bool operator==(const Message&) const = default;
  friend void PrintTo(const Message& m, std::ostream* os) {
    *os << "{type " << m.type << ", " << m.data.size() << " bytes"
        << (m.data.size() <= 32 ? ", " + HexEncode(m.data) : ", hash " + Fnv1aHex(m.data)) << "}";
  }
};

class WinMsgTest : public ::testing::Test {
 protected:
  // A server ID no other test and no other run uses.
  std::string Id() const { return winmsgtest::NameOfThisTest("winmsgtest"); }

  std::unique_ptr<PeerProcess> StartPeer(const std::vector<std::string>& args, bool suspended = false) {
    return std::make_unique<PeerProcess>(BesideThisProgram("winmsg_peer.exe"), args, suspended);
  }

  // A peer server that has reported "ready"; its instance ID in *instance.
  std::unique_ptr<PeerProcess> StartServerPeer(const std::vector<std::string>& args, std::string* instance = nullptr) {
    std::vector<std::string> all{"server"};
    all.insert(all.end(), args.begin(), args.end());
    auto peer = StartPeer(all);
    EXPECT_TRUE(peer->WaitForOutput("\n")) << "the peer server did not start";
    std::vector<std::string> ready = LinesStartingWith(peer->Output(), "ready ");
    EXPECT_EQ(ready.size(), 1u) << peer->Output();
    if (instance && !ready.empty()) *instance = ready[0].substr(6);
    return peer;
  }

  // A started global server of this process that records every message.
  std::unique_ptr<TSimpleIPCServer> StartRecordingServer(const std::string& id) {
    auto server = std::make_unique<TSimpleIPCServer>(nullptr);
    server->SetServerID(id);
    server->SetGlobal(true);
    TSimpleIPCServer* raw = server.get();
    server->SetOnMessage([this, raw](runtime::TObject* sender) {
      EXPECT_EQ(sender, raw);
      FReceived.push_back({raw->MsgType(), raw->GetStringMessage()});
    });
    server->StartServer();
    return server;
  }

  std::vector<Message> FReceived;
};

// ---- the error texts ----

// What a case may use: a server ID of its own and peer servers.
struct ErrorContext {
  std::function<std::unique_ptr<PeerProcess>(const std::string& id)> startServerPeer;
  std::string id;
  std::vector<std::unique_ptr<PeerProcess>> peers;
  std::vector<std::unique_ptr<TSimpleIPCServer>> servers;
  TSimpleIPCServer& StartedServer(const std::string& name = "", bool global = true) {
    servers.push_back(std::make_unique<TSimpleIPCServer>(nullptr));
    servers.back()->SetName(name);
    servers.back()->SetServerID(id);
    servers.back()->SetGlobal(global);
    servers.back()->StartServer();
    return *servers.back();
  }
};

struct ErrorCase {
  const char* name;
  // Sets things up and returns the action that must fail.
  std::function<std::function<void()>(ErrorContext&)> arrange;
  // The text, with every "<id>" replaced by the case's server ID and every
  // "<pid>" by this process's ID.
  std::string text;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorTextTest : public WinMsgTest, public ::testing::WithParamInterface<ErrorCase> {};

std::unique_ptr<TSimpleIPCServer> NewServer(const std::string& id, const std::string& name = "") {
  auto server = std::make_unique<TSimpleIPCServer>(nullptr);
  server->SetName(name);
  server->SetServerID(id);
  server->SetGlobal(true);
  return server;
}

TEST_P(ErrorTextTest, RaisesTheTextAfterTheEndpointsName) {
  ErrorContext context{[this](const std::string& id) { return StartServerPeer({id}); }, Id(), {}, {}};
  std::function<void()> action = GetParam().arrange(context);
  if (HasFatalFailure()) return;
  std::string expected = GetParam().text;
  for (std::size_t at; (at = expected.find("<id>")) != std::string::npos;) expected.replace(at, 4, context.id);
  for (std::size_t at; (at = expected.find("<pid>")) != std::string::npos;)
    expected.replace(at, 5, std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(ErrorOf(action), expected);
}

const ErrorCase kErrorCases[] = {
    {"ConnectWithNoServer",
     [](ErrorContext& c) {
       auto client = std::make_shared<TSimpleIPCClient>(nullptr);
       client->SetServerID(c.id);
       return [client] { client->SetActive(true); };
     },
     ": Server with ID <id> is not active."},
    {"ConnectToAnotherInstanceNamesTheIdNotTheWindow",
     [](ErrorContext& c) {
       c.StartedServer("", false);  // "<id>_<pid>" exists, but not "<id>_1"
       auto client = std::make_shared<TSimpleIPCClient>(nullptr);
       client->SetServerID(c.id);
       client->SetServerInstance("1");
       return [client] { client->Connect(); };
     },
     ": Server with ID <id> is not active."},
    {"ANamedClientPrefixesItsName",
     [](ErrorContext& c) {
       auto client = std::make_shared<TSimpleIPCClient>(nullptr);
       client->SetName("Client1");
       client->SetServerID(c.id);
       return [client] { client->SetActive(true); };
     },
     "Client1: Server with ID <id> is not active."},
    {"SecondServerInThisProcess",
     [](ErrorContext& c) {
       c.StartedServer();
       std::shared_ptr<TSimpleIPCServer> second = NewServer(c.id);
       return [second] { second->StartServer(); };
     },
     ": Failed to create message window <id>"},
    {"SecondNonGlobalServerInThisProcessNamesTheWindow",
     [](ErrorContext& c) {
       c.StartedServer("", false);
       std::shared_ptr<TSimpleIPCServer> second = NewServer(c.id);
       second->SetGlobal(false);
       return [second] { second->SetActive(true); };
     },
     ": Failed to create message window <id>_<pid>"},
    {"SecondServerInAnotherProcess",
     [](ErrorContext& c) {
       c.peers.push_back(c.startServerPeer(c.id));
       std::shared_ptr<TSimpleIPCServer> second = NewServer(c.id);
       return [second] { second->StartServer(); };
     },
     ": Failed to create message window <id>"},
    {"ANamedServerPrefixesItsName",
     [](ErrorContext& c) {
       c.StartedServer();
       std::shared_ptr<TSimpleIPCServer> second = NewServer(c.id, "Server2");
       return [second] { second->StartServer(); };
     },
     "Server2: Failed to create message window <id>"},
    {"SendOnAClientNeverConnected",
     [](ErrorContext& c) {
       auto client = std::make_shared<TSimpleIPCClient>(nullptr);
       client->SetServerID(c.id);
       return [client] { client->SendStringMessage(1, "x"); };
     },
     ": This operation is illegal when the server is inactive."},
    {"ReadOnAStoppedServer",
     [](ErrorContext& c) {
       TSimpleIPCServer* server = &c.StartedServer("Server3");
       server->StopServer();
       return [server] { server->ReadMessage(); };
     },
     "Server3: This operation is illegal when the server is inactive."},
    {"ServerIdOfAnActiveServer",
     [](ErrorContext& c) {
       TSimpleIPCServer* server = &c.StartedServer();
       return [server] { server->SetServerID("other"); };
     },
     ": This operation is illegal when the server is active."},
    {"GlobalOfAnActiveServer",
     [](ErrorContext& c) {
       TSimpleIPCServer* server = &c.StartedServer();
       return [server] { server->SetGlobal(false); };
     },
     ": This operation is illegal when the server is active."},
    {"ServerIdOfAConnectedClient",
     [](ErrorContext& c) {
       c.StartedServer();
       auto client = std::make_shared<TSimpleIPCClient>(nullptr);
       client->SetServerID(c.id);
       client->SetActive(true);
       return [client] { client->SetServerID("other"); };
     },
     ": This operation is illegal when the server is active."},
};

INSTANTIATE_TEST_SUITE_P(WinMsg, ErrorTextTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinMsgTest, AFailedStartOrConnectLeavesTheEndpointInactive) {
  auto first = StartRecordingServer(Id());
  auto second = NewServer(Id());
  EXPECT_NE(ErrorOf([&] { second->StartServer(); }), "no error");
  EXPECT_FALSE(second->Active());
  EXPECT_EQ(second->IPCComm(), nullptr);
  TSimpleIPCClient client(nullptr);
  client.SetServerID(Id() + "_absent");
  EXPECT_NE(ErrorOf([&] { client.SetActive(true); }), "no error");
  EXPECT_FALSE(client.Active());
  // The server that holds the name is untouched by the failed start.
  EXPECT_TRUE(first->Active());
  EXPECT_NE(FindWindowA(kWindowClass, Id().c_str()), nullptr);
}

// ---- messages between processes ----

// Type and bytes arrive unchanged, whatever they are; each message replaces
// the last one in the server's message data completely.
TEST_F(WinMsgTest, TypeAndBytesArriveUnchangedAndEachMessageReplacesTheLast) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  const std::vector<std::pair<std::string, Message>> sends = {
      {"7:hex:", {7, ""}},
      {"1:hex:" + HexEncode(allBytes), {1, allBytes}},
      {"2:pattern:1048576", {2, PatternBytes(1 << 20)}},
      {"-5:hex:" + HexEncode("negative"), {-5, "negative"}},
      {"2147483647:hex:" + HexEncode("max"), {2147483647, "max"}},
      {"-2147483648:hex:" + HexEncode("min"), {-2147483647 - 1, "min"}},
      {"3:hex:" + HexEncode("abcdef"), {3, "abcdef"}},
      {"4:hex:" + HexEncode("xy"), {4, "xy"}},  // shorter than the one before
      {"0:hex:00", {0, std::string(1, '\0')}},
  };
  auto server = StartRecordingServer(Id());
  std::vector<std::string> args{"send", Id()};
  std::vector<Message> expected;
  for (const auto& [payload, message] : sends) {
    args.push_back(payload);
    expected.push_back(message);
  }
  auto peer = StartPeer(args);
  std::optional<unsigned long> code = peer->Wait(60000);
  ASSERT_TRUE(code.has_value()) << "the sender did not end\n" << peer->Output();
  EXPECT_EQ(*code, 0u) << peer->Output();
  EXPECT_EQ(LinesStartingWith(peer->Output(), "sent ").size(), sends.size()) << peer->Output();
  EXPECT_EQ(FReceived, expected);
  EXPECT_EQ(server->GetStringMessage(), std::string(1, '\0'));
}

// A sender's SendMessageA returns only once this side's handler has run: a
// peer server prints each message before its window procedure returns.
TEST_F(WinMsgTest, ASendReturnsAfterTheServersHandlerHasRun) {
  auto peer = StartServerPeer({Id()});
  TSimpleIPCClient client(nullptr);
  client.SetServerID(Id());
  client.SetActive(true);
  for (int i = 1; i <= 3; ++i) {
    client.SendStringMessage(i, std::string(static_cast<std::size_t>(i), 'm'));
    EXPECT_EQ(LinesStartingWith(peer->Output(), "message ").size(), static_cast<std::size_t>(i)) << peer->Output();
  }
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message ").back(),
            "message type=3 size=3 hash=" + Fnv1aHex("mmm") + " data=" + HexEncode("mmm"));
}

// ---- the server window ----

TEST_F(WinMsgTest, TheServerIsAHiddenToolWindowOfAPlainClass) {
  auto server = StartRecordingServer(Id());
  HWND window = FindWindowA(kWindowClass, Id().c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongPtrA(window, GWL_STYLE) & WS_POPUP, WS_POPUP);
  EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  // A Unicode window, which keeps its UTF-16 title as given.
  EXPECT_TRUE(IsWindowUnicode(window));
  WNDCLASSA record{};
  ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), kWindowClass, &record));
  EXPECT_EQ(record.style, 0u);
  EXPECT_EQ(record.cbClsExtra, 0);
  EXPECT_EQ(record.cbWndExtra, 0);
  EXPECT_EQ(record.hIcon, nullptr);
  EXPECT_EQ(record.hCursor, nullptr);
  EXPECT_EQ(record.hbrBackground, nullptr);
  EXPECT_EQ(record.lpszMenuName, nullptr);
}

// The window procedure answers 1 for a message a transport took, 0 where
// the window has no transport; other messages get the default handling and
// leave the endpoint alone.
TEST_F(WinMsgTest, TheWindowProcedureAnswersOneForItsTransportAndZeroWithout) {
  auto server = StartRecordingServer(Id());
  HWND window = FindWindowA(kWindowClass, Id().c_str());
  ASSERT_NE(window, nullptr);
  char bytes[] = "x|y|";
  COPYDATASTRUCT record{2, 4, bytes};
  EXPECT_EQ(SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
  EXPECT_EQ(FReceived, (std::vector<Message>{{2, "x|y|"}}));

  // A window of the class, made here once the class is registered, without
  // a transport in its user-data slot.
  const std::string bareName = Id() + "_bare";
  HWND bare = CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, bareName.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(SendMessageA(bare, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 0);
  DestroyWindow(bare);

  char title[256] = "";
  EXPECT_EQ(SendMessageA(window, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title)),
            static_cast<LRESULT>(Id().size()));
  EXPECT_EQ(std::string(title), Id());
  EXPECT_EQ(server->MsgType(), 2);
  EXPECT_EQ(server->GetStringMessage(), "x|y|");
  EXPECT_EQ(FReceived.size(), 1u);
}

// Without a handler the message stays stored until a read consumes it; the
// read then runs the handler set meanwhile on the stored message.
TEST_F(WinMsgTest, WithoutAHandlerTheMessageWaitsForARead) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID(Id());
  server.SetGlobal(true);
  server.StartServer();
  TSimpleIPCClient client(nullptr);
  client.SetServerID(Id());
  client.SetActive(true);
  client.SendStringMessage(5, "kept");
  EXPECT_EQ(server.MsgType(), 5);
  EXPECT_EQ(server.GetStringMessage(), "kept");
  std::vector<Message> seen;
  server.SetOnMessage([&](runtime::TObject*) { seen.push_back({server.MsgType(), server.GetStringMessage()}); });
  server.ReadMessage();
  EXPECT_EQ(seen, (std::vector<Message>{{5, "kept"}}));
}

// ---- names match exactly ----

// A server and a client meet exactly when their names are equal byte for
// byte, whatever the code page (the driver wine_codepage_test runs these
// cases under others): of two names that a look-up by ANSI title would take
// for one, or would lose, a client of one finds no server of the other,
// both servers run side by side, and each meets its twin, in this process
// and in another.
class ExactNameTest : public WinMsgTest, public ::testing::WithParamInterface<NamePair> {};

TEST_P(ExactNameTest, AServerMeetsOnlyItsExactName) {
  if (const unsigned codePage = CodePageToRunUnder()) {
    ASSERT_EQ(GetACP(), codePage);
  }
  const std::string a = Id() + "." + GetParam().a, b = Id() + "." + GetParam().b;
  auto peer = StartServerPeer({PeerId(a)});
  ASSERT_TRUE(peer->Running()) << peer->Output();

  // The peer's window has the name's title (channel::WindowTitle), in full.
  const std::u16string title = channel::WindowTitle(a);
  const std::wstring wideTitle(title.begin(), title.end());
  HWND window = FindWindowExW(nullptr, nullptr, L"KELMsgWindowCls", wideTitle.c_str());
  ASSERT_NE(window, nullptr);
  std::wstring shown(wideTitle.size() + 2, L'\0');
  shown.resize(static_cast<std::size_t>(GetWindowTextW(window, shown.data(), static_cast<int>(shown.size()))));
  EXPECT_TRUE(shown == wideTitle);

  TSimpleIPCClient other(nullptr);
  other.SetServerID(b);
  EXPECT_FALSE(other.ServerRunning());
  EXPECT_FALSE(other.ServerClaimed());
  EXPECT_THROW(other.SetActive(true), EIPCServerGone);

  TSimpleIPCClient twin(nullptr);
  twin.SetServerID(a);
  EXPECT_TRUE(twin.ServerRunning());
  ASSERT_EQ(ErrorOf([&] { twin.SetActive(true); }), "no error");
  twin.SendStringMessage(1, "to a");
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message "),
            std::vector<std::string>{"message type=1 size=4 hash=" + Fnv1aHex("to a") + " data=" + HexEncode("to a")});

  // The other name's server starts beside it and takes the other's messages.
  std::unique_ptr<TSimpleIPCServer> server;
  ASSERT_EQ(ErrorOf([&] { server = StartRecordingServer(b); }), "no error");
  EXPECT_TRUE(other.ServerRunning());
  other.SetActive(true);
  other.SendStringMessage(2, "to b");
  EXPECT_EQ(FReceived, (std::vector<Message>{{2, "to b"}}));
  // From another process too, by either name.
  for (const std::string& id : {a, b}) {
    auto sender = StartPeer({"send", PeerId(id), "3:hex:" + HexEncode(id)});
    EXPECT_EQ(sender->Wait(), 0u) << sender->Output();
  }
  EXPECT_EQ(FReceived, (std::vector<Message>{{2, "to b"}, {3, b}}));
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message ").size(), 2u) << peer->Output();
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message ").back(), "message type=3 size=" + std::to_string(a.size()) +
                                                                      " hash=" + Fnv1aHex(a) +
                                                                      " data=" + (a.size() <= 64 ? HexEncode(a) : "-"));

  // Once the first is gone, a client of its name finds nothing, though a
  // server of the other is there.
  peer->Kill();
  EXPECT_TRUE(PumpUntil([&] { return !twin.ServerRunning(); }, 15000));
  EXPECT_TRUE(other.ServerRunning());
}

INSTANTIATE_TEST_SUITE_P(WinMsg, ExactNameTest, ::testing::ValuesIn(DistinctNamePairs()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- server lifetime ----

TEST_F(WinMsgTest, ServerRunningTurnsFalseOnceTheServerIsDestroyedOrItsProcessEnds) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID(Id());
  auto server = StartRecordingServer(Id());
  EXPECT_TRUE(client.ServerRunning());
  EXPECT_FALSE(client.Active()) << "ServerRunning needs no connection";
  server.reset();
  EXPECT_FALSE(client.ServerRunning());
  EXPECT_EQ(FindWindowA(kWindowClass, Id().c_str()), nullptr);

  // A server whose process is killed: its window goes, and nothing it held
  // keeps the next server of the name from starting.
  auto peer = StartServerPeer({Id()});
  EXPECT_TRUE(client.ServerRunning());
  peer->Kill();
  EXPECT_TRUE(PumpUntil([&] { return !client.ServerRunning(); }, 15000));
  EXPECT_EQ(ErrorOf([&] { server = StartRecordingServer(Id()); }), "no error");
  EXPECT_TRUE(client.ServerRunning());
}

// A server that is stopping when the message comes went away without
// handling it, however it meets the message (see winmsg_peer --vanish): the
// send raises EIPCServerGone, bounded or not, so that the sender may hold
// the election again. Connecting where no server is raises it too.
TEST_F(WinMsgTest, ASendThatAServerGoingAwayDidNotHandleRaisesServerGone) {
  for (const char* how : {"destroy", "detach", "undelivered"}) {
    for (std::uint32_t timeoutMs : {0u, 15000u}) {
      const std::string id = Id() + "_" + how + "_" + std::to_string(timeoutMs);
      SCOPED_TRACE(id);
      auto peer = StartServerPeer({id, "--vanish", how});
      TSimpleIPCClient client(nullptr);
      client.SetServerID(id);
      client.SetSendTimeout(timeoutMs);
      client.SetActive(true);
      EXPECT_THAT([&] { client.SendStringMessage(1, "lost"); },
                  ::testing::ThrowsMessage<EIPCServerGone>(
                      ::testing::StrEq(": Server with ID " + id + " went away before it handled the message.")));
      EXPECT_EQ(peer->Wait(), 0u) << peer->Output();
      EXPECT_EQ(LinesStartingWith(peer->Output(), "gone "), std::vector<std::string>{std::string("gone ") + how});
      EXPECT_FALSE(client.ServerRunning());
    }
  }
  TSimpleIPCClient absent(nullptr);
  absent.SetServerID(Id() + "_absent");
  EXPECT_THROW(absent.SetActive(true), EIPCServerGone);
}

// Non-global servers: the window name ends with the instance ID, which is the
// process ID, so two processes' servers of one ID never clash; a client
// reaches one only by naming its instance.
TEST_F(WinMsgTest, NonGlobalServersOfTwoProcessesAreToldApartByProcessId) {
  std::string peerInstance;
  auto peer = StartServerPeer({Id(), "--local"}, &peerInstance);
  EXPECT_EQ(peerInstance, std::to_string(peer->Pid()));

  TSimpleIPCServer own(nullptr);
  own.SetServerID(Id());
  ASSERT_EQ(ErrorOf([&] { own.StartServer(); }), "no error");
  const std::string ownInstance = own.IPCComm()->GetInstanceID();
  EXPECT_EQ(ownInstance, std::to_string(GetCurrentProcessId()));

  HWND peerWindow = FindWindowA(kWindowClass, (Id() + "_" + peerInstance).c_str());
  HWND ownWindow = FindWindowA(kWindowClass, (Id() + "_" + ownInstance).c_str());
  EXPECT_NE(peerWindow, nullptr);
  EXPECT_NE(ownWindow, nullptr);
  EXPECT_NE(peerWindow, ownWindow);

  TSimpleIPCClient client(nullptr);
  client.SetServerID(Id());
  EXPECT_FALSE(client.ServerRunning()) << "an empty ServerInstance finds no non-global server";
  EXPECT_NE(ErrorOf([&] { client.SetActive(true); }), "no error");
  client.SetServerInstance(peerInstance);
  EXPECT_TRUE(client.ServerRunning());
  client.SetActive(true);
  client.SendStringMessage(9, "to the peer");
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message "),
            (std::vector<std::string>{"message type=9 size=11 hash=" + Fnv1aHex("to the peer") +
                                      " data=" + HexEncode("to the peer")}));

  // From another process, too: the peer's client finds this process's server
  // only under its instance ID.
  for (const auto& [instance, answer] :
       std::vector<std::pair<std::string, std::string>>{{"", "running no"}, {ownInstance, "running yes"}}) {
    std::vector<std::string> args{"running", Id()};
    if (!instance.empty()) args.insert(args.end(), {"--instance", instance});
    auto asker = StartPeer(args);
    EXPECT_EQ(asker->Wait(), 0u);
    EXPECT_EQ(LinesStartingWith(asker->Output(), "running "), std::vector<std::string>{answer}) << instance;
  }
}

// Several processes start a server of one name at the same moment (created
// suspended, then let go together): exactly one starts, every other fails
// with the window-creation text.
TEST_F(WinMsgTest, OfServersStartingAtOnceExactlyOneStarts) {
  constexpr int kRounds = 3, kServers = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = Id() + "_" + std::to_string(round);
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < kServers; ++i) peers.push_back(StartPeer({"server", id}, true));
    for (auto& peer : peers) peer->Resume();
    int ready = 0, refused = 0;
    std::string outputs;
    for (auto& peer : peers) {
      EXPECT_TRUE(peer->WaitForOutput("\n")) << "a server said nothing";
      std::string out = peer->Output();
      outputs += out;
      ready += static_cast<int>(LinesStartingWith(out, "ready ").size());
      for (const std::string& line : LinesStartingWith(out, "error "))
        if (line == "error : Failed to create message window " + id) ++refused;
    }
    EXPECT_EQ(ready, 1) << "round " << round << "\n" << outputs;
    EXPECT_EQ(refused, kServers - 1) << "round " << round << "\n" << outputs;
  }
}

}  // namespace
}  // namespace winmsgtest
