// The endpoints' own rules: state, setters, error texts, the class hooks and
// what happens to a transport when it fails. A recording transport stands in
// where the rule is the endpoint's; the built-in one where the text comes
// from a real failure.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "channel/messagetexts.h"
#include "tests/channel/fixture.h"

namespace channeltest {
namespace {

// What the recording transports saw, in order.
std::vector<std::string> gCalls;
// Each flag makes the recording call it is named after raise an error. That call is logged before
// its flag is tested, so a failed call still appears in gCalls.
bool gFailConnect = false, gFailDisconnect = false, gFailStart = false, gFailSend = false, gFailRead = false;

// Logs its own creation and destruction along with the calls made on it, so a test can read from
// gCalls when the server makes a transport and when it lets it go.
class RecordingServerComm : public TIPCServerComm {
 public:
  explicit RecordingServerComm(TSimpleIPCServer* owner) : TIPCServerComm(owner) { gCalls.push_back("server create"); }
  ~RecordingServerComm() override { gCalls.push_back("server free"); }
  std::string GetInstanceID() const override { return "42"; }
  void StartServer() override {
    gCalls.push_back("start");
    // The ID fills %s and the endpoint name goes in front: an unnamed server with ID "s" raises ":
    // start failed s".
    if (gFailStart) DoError("start failed %s", Owner()->ServerID());
  }
  void StopServer() override { gCalls.push_back("stop"); }
  // Left out of gCalls on purpose: expected lists need no entry for a peek.
  bool PeekMessage(std::uint32_t) override { return true; }
  void ReadMessage() override {
    // Busy is sampled inside the transport call, the one moment a test cannot observe from
    // outside, and before the failure, so a failing read reports it too.
    gCalls.push_back(std::string("read busy=") + (Owner()->Busy() ? "1" : "0"));
    if (gFailRead) DoError("read failed");
    // Fills in the message as a real transport would, but only past the failure check. The handler
    // then sees type 9 and the six bytes of "stored", which a test lists as "9 stored".
    OwnerMsgType() = 9;
    OwnerMsgData().Assign("stored", 6);
  }
};

class RecordingClientComm : public TIPCClientComm {
 public:
  explicit RecordingClientComm(TSimpleIPCClient* owner) : TIPCClientComm(owner) { gCalls.push_back("client create"); }
  ~RecordingClientComm() override { gCalls.push_back("client free"); }
  void Connect() override {
    gCalls.push_back("connect");
    // Takes the real message text rather than an invented one, so a test of a failed connect can
    // expect the wording users get.
    if (gFailConnect) DoError(LoadResString(SErrServerNotActive), Owner()->ServerID());
  }
  void Disconnect() override {
    gCalls.push_back("disconnect");
    if (gFailDisconnect) DoError("disconnect failed");
  }
  // The answer is fixed at true; what tests learn from it is which transport was asked and whether
  // one had to be created for the question.
  bool ServerRunning() override {
    gCalls.push_back("running");
    return true;
  }
  void SendMessage(std::int32_t msgType, runtime::TStream& stream) override {
    // One entry holds type, content and busy state: type 3 with "abc" sent while busy gives "send
    // 3 abc busy=1".
    gCalls.push_back("send " + std::to_string(msgType) + " " + runtime::StreamToString(stream) +
                     " busy=" + (Owner()->Busy() ? "1" : "0"));
    if (gFailSend) DoError("send failed");
  }
};

class EndpointTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // The log and the flags are globals that outlive a test. Endpoints destroyed at the end of the
    // previous one may have added entries, which would spoil the exact comparisons here.
    gCalls.clear();
    gFailConnect = gFailDisconnect = gFailStart = gFailSend = gFailRead = false;
  }
  // Tests here translate texts: none is left to the next test.
  void TearDown() override {
    ResetResourceStrings();
    ChannelTest::TearDown();
  }
  void UseRecordingTransports() {
    // The hooks are consulted when an endpoint creates its transport, not when the endpoint is
    // constructed, so this may be called after a server exists but must come before it starts.
    DefaultIPCServerClass = SimpleIPCClassOf<RecordingServerComm>();
    DefaultIPCClientClass = SimpleIPCClassOf<RecordingClientComm>();
  }
};

// ---- the texts of every channel failure, from real failures ----

// A case for each failure; some translate a text, which the fixture puts
// back for the next.
struct ErrorCase {
  // Also the source of the test's name through CaseName, so two cases must still differ once
  // spaces and punctuation are dropped.
  const char* what;
  // Builds its own endpoints and returns the text by value, so they are gone again before the
  // comparison.
  std::function<std::string()> provoke;  // the message raised
  std::string expected;                  // <pid>: this process's ID
};

class EndpointErrorTest : public EndpointTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EndpointErrorTest, RaisesItsTextAfterTheEndpointName) {
  std::string expected = GetParam().expected;
  // The process ID is known only at run time, so the table carries a marker. Only the first marker
  // is replaced; 5 is its length.
  if (const std::size_t at = expected.find("<pid>"); at != std::string::npos)
    expected.replace(at, 5, std::to_string(getpid()));
  EXPECT_EQ(GetParam().provoke(), expected);
}

// Expected texts have the form name, colon, space, message; an endpoint without a name leaves the
// part before the colon empty. The lambdas run in the test body, after SetUp.
const ErrorCase kErrorCases[] = {
    {"changing ServerID of an active unnamed server",
     [] {
       TSimpleIPCServer server(nullptr);
       server.SetServerID("one");
       server.StartServer();
       return ErrorOf([&] { server.SetServerID("two"); });
     },
     ": This operation is illegal when the server is active."},
    {"changing Global of an active named server",
     [] {
       TSimpleIPCServer server(nullptr);
       server.SetName("srv");
       server.SetServerID("one");
       server.StartServer();
       return ErrorOf([&] { server.SetGlobal(true); });
     },
     "srv: This operation is illegal when the server is active."},
    {"changing ServerID of a connected client",
     [] {
       TSimpleIPCServer server(nullptr);
       server.SetServerID("one");
       // A global server is found by its ID alone; without this the client would also need the
       // server's instance and could not connect.
       server.SetGlobal(true);
       server.StartServer();
       TSimpleIPCClient client(nullptr);
       client.SetName("cli");
       client.SetServerID("one");
       client.Connect();
       // The client shares the server's text, so the message speaks of an active server although
       // the refused change is to the connected client.
       return ErrorOf([&] { client.SetServerID("other"); });
     },
     "cli: This operation is illegal when the server is active."},
    {"sending from a client never connected",
     [] {
       TSimpleIPCClient client(nullptr);
       client.SetName("cli");
       return ErrorOf([&] { client.SendStringMessage(1, "x"); });
     },
     "cli: This operation is illegal when the server is inactive."},
    {"reading on a server never started",
     [] {
       TSimpleIPCServer server(nullptr);
       return ErrorOf([&] { server.ReadMessage(); });
     },
     ": This operation is illegal when the server is inactive."},
    {"connecting to a server that does not run",
     [] {
       TSimpleIPCClient client(nullptr);
       client.SetName("cli");
       client.SetServerID("nobody");
       return ErrorOf([&] { client.Connect(); });
     },
     "cli: Server with ID nobody is not active."},
    {"connecting to a non-global server without its instance",
     [] {
       TSimpleIPCServer server(nullptr);
       server.SetServerID("local");
       server.StartServer();
       TSimpleIPCClient client(nullptr);
       client.SetServerID("local");
       // SetActive(true) goes through the same connect as Connect() and raises the same text. The
       // server does run, but the ID alone does not lead to a server that is not global.
       return ErrorOf([&] { client.SetActive(true); });
     },
     ": Server with ID local is not active."},
    {"starting a global server whose name a live server holds",
     [] {
       TSimpleIPCServer first(nullptr), second(nullptr);
       first.SetServerID("taken");
       first.SetGlobal(true);
       first.StartServer();
       // Naming only the second server shows in the message which of the two raised it.
       second.SetName("b");
       second.SetServerID("taken");
       second.SetGlobal(true);
       return ErrorOf([&] { second.StartServer(); });
     },
     "b: Failed to create message window taken"},
    {"starting a second non-global server of one ID in one process",
     [] {
       TSimpleIPCServer first(nullptr), second(nullptr);
       first.SetServerID("twice");
       first.StartServer();
       second.SetServerID("twice");
       // A name that is not global is the ID, an underscore and the process ID, so two such
       // servers collide only within one process. For a global one, as in the case above, the bare
       // ID is the name.
       return ErrorOf([&] { second.SetActive(true); });
     },
     ": Failed to create message window twice_<pid>"},
    {"a translated text",
     [] {
       // The translation has to keep %s, which is filled with the server ID just as in the default
       // text.
       SetResourceString(SErrServerNotActive, "Kein Server namens %s.");
       TSimpleIPCClient client(nullptr);
       client.SetName("cli");
       client.SetServerID("nobody");
       return ErrorOf([&] { client.Connect(); });
     },
     "cli: Kein Server namens nobody."},
    {"a stream too large for one message",
     [] {
       // A stream that claims more bytes than a message can carry; the
       // send must refuse before copying anything.
       class HugeStream : public runtime::TStream {
        public:
         // Should the send touch the content, this error would surface in place of the expected
         // text and fail the case.
         std::size_t Read(void*, std::size_t) override { throw std::runtime_error("read"); }
         std::size_t Write(const void*, std::size_t) override { return 0; }
         std::int64_t Seek(std::int64_t, runtime::SeekOrigin) override { return 0; }
         // 2^32 + 5 = 4294967301. Cut to 32 bits the size would be 5 and look harmless, so the
         // case also proves that the check and the message use the full value.
         std::int64_t Size() const override { return (std::int64_t{1} << 32) + 5; }
         void SetSize(std::int64_t) override {}
       } huge;
       TSimpleIPCServer server(nullptr);
       server.SetServerID("big");
       server.SetGlobal(true);
       server.StartServer();
       TSimpleIPCClient client(nullptr);
       client.SetName("cli");
       client.SetServerID("big");
       client.Connect();
       return ErrorOf([&] { client.SendMessage(1, huge); });
     },
     "cli: Message of 4294967301 bytes is too large to send."},
};

// A test name from words: each word's first letter capitalised, everything
// but letters and digits left out.
std::string CaseName(const char* words) {
  // "no title: the program name" becomes "NoTitleTheProgramName". The test framework accepts only
  // letters, digits and underscores in these names.
  std::string name;
  bool wordStart = true;
  for (const char* c = words; *c; ++c) {
    // std::isalnum and std::toupper are undefined for negative values, which a plain char can
    // hold.
    const unsigned char u = static_cast<unsigned char>(*c);
    if (!std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    // Letters inside a word are copied as they are, so "ServerID" keeps its capitals.
    name += wordStart ? static_cast<char>(std::toupper(u)) : *c;
    wordStart = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, EndpointErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST_F(EndpointTest, MessageTextsAreLookedUpByKeyAndReplaceable) {
  const std::vector<std::pair<std::string_view, std::string>> defaults = {
      {"simpleipc.serrservernotactive", "Server with ID %s is not active."},
      {"simpleipc.serractive", "This operation is illegal when the server is active."},
      {"simpleipc.serrinactive", "This operation is illegal when the server is inactive."},
      {"simpleipc.serrfailedtoregisterwindowclass", "Failed to register message window class"},
      {"simpleipc.serrfailedtocreatewindow", "Failed to create message window %s"},
      {"simpleipc.serrmessagetoolarge", "Message of %u bytes is too large to send."},
      {"simpleipc.serrservernotresponding", "Server with ID %s does not respond; the message was not delivered."},
  };
  for (const auto& [key, text] : defaults) EXPECT_EQ(LoadResString(key), text) << key;

  SetResourceString("simpleipc.serractive", "Aktiv.");
  TSimpleIPCServer server(nullptr);
  server.SetServerID("x");
  server.StartServer();
  // The replacement made by key reaches the endpoint's own error, which shows that the check looks
  // its text up under that same key.
  EXPECT_EQ(ErrorOf([&] { server.SetServerID("y"); }), ": Aktiv.");

  // Setting and loading both refuse an unknown key instead of adding it or returning an empty
  // text.
  EXPECT_THROW(SetResourceString("simpleipc.nosuchkey", "x"), runtime::Exception);
  EXPECT_THROW(LoadResString("simpleipc.nosuchkey"), runtime::Exception);
  EXPECT_EQ(LoadResString("simpleipc.serractive"), "Aktiv.") << "a bad key changes no text";
  ResetResourceStrings();
  EXPECT_EQ(LoadResString("simpleipc.serractive"), "This operation is illegal when the server is active.");
}

// ---- setters and state ----

TEST_F(EndpointTest, SettingTheCurrentValueOfAnActiveEndpointIsAllowed) {
  UseRecordingTransports();
  TSimpleIPCServer server(nullptr);
  server.SetServerID("same");
  server.SetGlobal(true);
  server.StartServer();
  // Only a change is refused while active. The table above has the other half: a different ID or
  // Global value raises an error.
  EXPECT_NO_THROW(server.SetServerID("same"));
  EXPECT_NO_THROW(server.SetGlobal(true));
  EXPECT_NO_THROW(server.SetActive(true));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"server create", "start"})) << "no second start";
}

TEST_F(EndpointTest, ActiveSwitchesServersAndClientsThroughTheirTransports) {
  UseRecordingTransports();
  {
    // The inner block makes both destructors run before gCalls is compared. The client is declared
    // last and so goes first, which puts its disconnect ahead of the server's stop.
    TSimpleIPCServer server(nullptr);
    TSimpleIPCClient client(nullptr);
    server.SetActive(true);
    client.SetActive(true);
    EXPECT_TRUE(server.Active());
    EXPECT_TRUE(client.Active());
    client.SetActive(false);
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_FALSE(client.Active());
    // A second activation gets a new transport, hence the second pair of create entries in the
    // expected list.
    server.SetActive(true);
    client.SetActive(true);
  }  // destruction deactivates, newest first here by scope
  EXPECT_EQ(gCalls,
            (std::vector<std::string>{"server create", "start", "client create", "connect", "disconnect", "client free",
                                      "stop", "server free", "server create", "start", "client create", "connect",
                                      "disconnect", "client free", "stop", "server free"}));
}

// The title is the one unnamed servers take, which the fixture clears for
// each case.
struct TitleCase {
  const char* what;
  const char* title;
  const char* expected;
};

class UnnamedServerTest : public EndpointTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(UnnamedServerTest, TakesTheApplicationTitle) {
  // The title must be set before the start, when a server without an ID takes it as its ServerID.
  SetApplicationTitle(GetParam().title);
  TSimpleIPCServer server(nullptr);
  server.SetGlobal(true);
  server.StartServer();
  EXPECT_EQ(server.ServerID(), GetParam().expected);
  TSimpleIPCClient client(nullptr);
  client.SetServerID(GetParam().expected);
  EXPECT_TRUE(client.ServerRunning()) << "the server runs under the title " << GetParam().expected;
}

// With an empty title the ID falls back to the name of the running program, so renaming this
// test's executable means changing "endpoint_test" here.
INSTANTIATE_TEST_SUITE_P(Titles, UnnamedServerTest,
                         ::testing::Values(TitleCase{"no title: the program name", "", "endpoint_test"},
                                           TitleCase{"a title", "Demo App", "Demo App"}),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST_F(EndpointTest, ServerRunningWithoutAConnectionUsesATemporaryTransport) {
  UseRecordingTransports();
  TSimpleIPCClient client(nullptr);
  EXPECT_TRUE(client.ServerRunning());
  EXPECT_FALSE(client.Active());
  // Without a connection the question costs a transport of its own, created, asked and freed in
  // one call, and the client stays inactive.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"client create", "running", "client free"}));
  gCalls.clear();
  client.Connect();
  EXPECT_TRUE(client.ServerRunning());
  // Once connected, the client asks the transport it already holds: no second create, and no free.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"client create", "connect", "running"}));
}

TEST_F(EndpointTest, AFailedConnectOrStartLeavesTheEndpointInactiveAndTheTransportFreed) {
  UseRecordingTransports();
  gFailConnect = true;
  gFailStart = true;
  TSimpleIPCClient client(nullptr);
  client.SetServerID("gone");
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }), ": Server with ID gone is not active.");
  EXPECT_FALSE(client.Active());
  TSimpleIPCServer server(nullptr);
  server.SetServerID("s");
  EXPECT_EQ(ErrorOf([&] { server.StartServer(); }), ": start failed s");
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.IPCComm(), nullptr);
  // The transports are freed without a disconnect or a stop, since neither the connection nor the
  // server ever came up.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"client create", "connect", "client free", "server create", "start",
                                              "server free"}));
}

TEST_F(EndpointTest, AFailingDisconnectStillLeavesTheClientInactive) {
  UseRecordingTransports();
  TSimpleIPCClient client(nullptr);
  client.Connect();
  // Set only after the connect, and still set when the client is destroyed. A client left active
  // would run into the failing disconnect again in its destructor.
  gFailDisconnect = true;
  EXPECT_EQ(ErrorOf([&] { client.Disconnect(); }), ": disconnect failed");
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(gCalls.back(), "client free");
}

TEST_F(EndpointTest, BusyIsSetOnlyWhileSendingOrReadingAlsoWhenTheyFail) {
  UseRecordingTransports();
  TSimpleIPCClient client(nullptr);
  TSimpleIPCServer server(nullptr);
  std::vector<std::string> handled;
  server.SetOnMessage([&](runtime::TObject* sender) {
    EXPECT_EQ(sender, &server);
    // Type and text are read from the server inside the handler, so the message must already be
    // stored when the handler is called.
    handled.push_back(std::to_string(server.MsgType()) + " " + server.GetStringMessage());
  });
  client.Connect();
  server.StartServer();
  for (bool fail : {false, true}) {
    gFailSend = gFailRead = fail;
    // Drops the create, connect and start entries, and those of the previous round, so that one
    // expected list fits both rounds.
    gCalls.clear();
    if (fail) {
      EXPECT_EQ(ErrorOf([&] { client.SendStringMessage(3, "abc"); }), ": send failed");
      EXPECT_EQ(ErrorOf([&] { server.ReadMessage(); }), ": read failed");
    } else {
      client.SendStringMessage(3, "abc");
      server.ReadMessage();
    }
    EXPECT_EQ(gCalls, (std::vector<std::string>{"send 3 abc busy=1", "read busy=1"}));
    EXPECT_FALSE(client.Busy());
    EXPECT_FALSE(server.Busy());
  }
  // Two reads but one entry: the failed read in the second round raised before the handler's turn.
  EXPECT_EQ(handled, (std::vector<std::string>{"9 stored"})) << "the handler runs after a successful read only";
}

TEST_F(EndpointTest, TheHooksChooseTheTransportAndEmptyHooksGiveTheBuiltInOne) {
  // Constructed before the hooks are set, to show that the choice of transport falls at the start.
  TSimpleIPCServer server(nullptr);
  server.SetServerID("hooked");
  server.SetGlobal(true);
  UseRecordingTransports();
  server.StartServer();
  EXPECT_NE(dynamic_cast<RecordingServerComm*>(server.IPCComm()), nullptr);
  // The transport stays for as long as the server is active, so a changed hook shows only after a
  // stop and a new start.
  server.StopServer();
  DefaultIPCServerClass = nullptr;
  DefaultIPCClientClass = nullptr;
  server.StartServer();
  // A null transport would pass this check too; the client finding the server below shows that a
  // working one is there.
  EXPECT_EQ(dynamic_cast<RecordingServerComm*>(server.IPCComm()), nullptr);
  TSimpleIPCClient client(nullptr);
  client.SetServerID("hooked");
  EXPECT_TRUE(client.ServerRunning()) << "the built-in transports meet";
}

TEST_F(EndpointTest, DestroyingOrStoppingAServerMakesItUnreachable) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID("short-lived");
  // On the heap, so that the test can destroy it halfway and ask again afterwards. The client
  // never connects, so its answers follow the server's present state.
  auto* server = new TSimpleIPCServer(nullptr);
  server->SetServerID("short-lived");
  server->SetGlobal(true);
  server->StartServer();
  EXPECT_TRUE(client.ServerRunning());
  server->StopServer();
  EXPECT_FALSE(server->Active());
  EXPECT_FALSE(client.ServerRunning());
  server->SetActive(true);
  EXPECT_TRUE(client.ServerRunning());
  delete server;
  EXPECT_FALSE(client.ServerRunning());
  TSimpleIPCServer again(nullptr);
  again.SetServerID("short-lived");
  again.SetGlobal(true);
  // Starting would raise the "Failed to create message window" error if the deleted server still
  // held the global name.
  EXPECT_NO_THROW(again.StartServer()) << "the name is free again";
}

TEST_F(EndpointTest, OwnedEndpointsGoWithTheirOwner) {
  auto* owner = new runtime::TComponent(nullptr);
  // The owner deletes both endpoints, so the test must not delete them itself. Both are active at
  // that point, which makes their destructors do the shutting down.
  auto* server = new TSimpleIPCServer(owner);
  server->SetServerID("owned");
  server->SetGlobal(true);
  server->StartServer();
  auto* client = new TSimpleIPCClient(owner);
  client->SetServerID("owned");
  client->Connect();
  // Has no owner and so survives the deletion, leaving something to ask whether the server is
  // gone.
  TSimpleIPCClient probe(nullptr);
  probe.SetServerID("owned");
  EXPECT_TRUE(probe.ServerRunning());
  delete owner;
  EXPECT_FALSE(probe.ServerRunning());
}

}  // namespace
}  // namespace channeltest
