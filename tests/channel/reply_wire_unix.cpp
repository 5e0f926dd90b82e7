// The reply on the Unix transport's wire, with this test playing the other
// end by hand: what a server writes back (kAckByte alone for a message
// handled without a reply, kReplyByte and a frame for one with), what a
// client makes of a server that breaks the frame off or announces more than
// it sends, and the acknowledgement that a later loop turn sends when the
// application reads a message itself.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel/ipcpath_unix.h"
#include "channel/messagetexts.h"
#include "channel/protocol_unix.h"
#include "runtime/format.h"
#include "tests/channel/fixture.h"

namespace channeltest {
namespace {

using std::chrono::milliseconds;

class ReplyWireTest : public ChannelTest {
 protected:
  // A socket connected to (or, for a fake server, listening at) the socket
  // path of the global server named id.
  static int Socket(const std::string& id, bool listen) {
    std::optional<channel::ServerPaths> paths = channel::PathsFor(id);
    EXPECT_TRUE(paths.has_value());
    if (!paths) return -1;
    sockaddr_un address{};
    EXPECT_TRUE(channel::FillAddress(paths->socket, address));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (listen) {
      unlink(paths->socket.c_str());
      EXPECT_EQ(bind(fd, raw, sizeof address), 0) << std::strerror(errno);
      EXPECT_EQ(::listen(fd, 4), 0);
    } else {
      EXPECT_EQ(connect(fd, raw, sizeof address), 0) << std::strerror(errno);
    }
    return fd;
  }

  // What the server has written to fd: everything that comes until nothing
  // more has come for a while, the loop running meanwhile.
  std::string Answer(int fd) {
    std::string got;
    auto quietSince = std::chrono::steady_clock::now();
    Pump([&] {
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        quietSince = std::chrono::steady_clock::now();
      }
      return !got.empty() && std::chrono::steady_clock::now() - quietSince > milliseconds(300);
    });
    return got;
  }

  static std::string ReplyFrame(std::int32_t type, const std::string& bytes) {
    return "\x07" + RawPeer::Message(type, bytes);
  }
};

// A raw sender on one connection: each message is answered with exactly
// the byte 0x06 when its handler set no reply, and with 0x07 and one frame
// (the message's type, the reply's length, its bytes) when it did; nothing
// more. A reply never outlives its message.
TEST_F(ReplyWireTest, ServerAnswersWithAckByteOrReplyFrame) {
  const std::string id = "wire";
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  server.SetOnMessage([&](runtime::TObject*) {
    const std::string& data = server.GetStringMessage();
    if (data.rfind("reply:", 0) == 0) server.SetReplyData(data.substr(6));
  });
  server.StartServer();
  const int fd = Socket(id, false);
  struct Step {
    std::int32_t type;
    std::string data, answer;
  };
  const std::string binary("a\0b\xff", 4);
  const Step steps[] = {
      {1, "plain", "\x06"},
      {-4, "reply:" + binary, ReplyFrame(-4, binary)},
      {2, "plain again", "\x06"},
      {3, "reply:", ReplyFrame(3, "")},
      {0, "", "\x06"},
      {-7, "reply:" + std::string(100000, 'r'), ReplyFrame(-7, std::string(100000, 'r'))},
      {8, "last", "\x06"},
  };
  for (const Step& step : steps) {
    const std::string frame = RawPeer::Message(step.type, step.data);
    ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    const std::string answer = Answer(fd);
    EXPECT_EQ(HexEncode(answer.substr(0, 64)), HexEncode(step.answer.substr(0, 64))) << "message of type " << step.type;
    EXPECT_EQ(answer.size(), step.answer.size()) << "message of type " << step.type;
    EXPECT_TRUE(answer == step.answer) << "message of type " << step.type;
  }
  close(fd);
}

// A raw sender that asks to be asked: the server answers the ask frame at
// once (0x16), asks (0x05) when it comes to each message, and runs the
// handler only on the go; a message whose sender closes instead is never
// handled. A server that stops with a message asked about and not yet
// taken withdraws it (0x15), whether or not the go is on its way.
TEST_F(ReplyWireTest, ServerAsksBeforeTakingAndWithdrawsWhatItWillNotTake) {
  const std::string id = "asking";
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  const std::string ask = RawPeer::Header(std::numeric_limits<std::int32_t>::min(), 0);
  const std::string go = RawPeer::Header(std::numeric_limits<std::int32_t>::min() + 1, 0);
  std::vector<std::string> handled;
  int goBeforeStop = -1;
  server.SetOnMessage([&](runtime::TObject*) {
    handled.push_back(server.GetStringMessage());
    if (handled.back() != "stop") return;
    // The go is on its way, unread, when the server stops.
    send(goBeforeStop, go.data(), go.size(), MSG_NOSIGNAL);
    server.StopServer();
  });
  server.StartServer();
  auto write = [](int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };

  const int fd = Socket(id, false);
  write(fd, ask + RawPeer::Message(1, "first"));
  EXPECT_EQ(HexEncode(Answer(fd)), HexEncode("\x16\x05"));
  EXPECT_TRUE(handled.empty()) << "taken before the go";
  write(fd, go);
  EXPECT_EQ(HexEncode(Answer(fd)), HexEncode("\x06"));
  write(fd, RawPeer::Message(2, "second"));
  EXPECT_EQ(HexEncode(Answer(fd)), HexEncode("\x05")) << "every message of the connection is asked about";
  write(fd, go);
  EXPECT_EQ(HexEncode(Answer(fd)), HexEncode("\x06"));
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "second"}));
  write(fd, RawPeer::Message(3, "given up"));
  EXPECT_EQ(HexEncode(Answer(fd)), HexEncode("\x05"));
  close(fd);
  PumpFor(milliseconds(300));
  EXPECT_EQ(handled.size(), 2u) << "a message whose sender closed instead of the go was handled";

  const int asked = Socket(id, false);
  write(asked, ask + RawPeer::Message(4, "asked"));
  EXPECT_EQ(HexEncode(Answer(asked)), HexEncode("\x16\x05"));
  goBeforeStop = asked;
  const int stopper = Socket(id, false);
  write(stopper, RawPeer::Message(5, "stop"));
  EXPECT_EQ(HexEncode(Answer(stopper)), HexEncode("\x06"));
  EXPECT_EQ(HexEncode(Answer(asked)), HexEncode("\x15")) << "the stopped server withdraws what it asked about";
  char byte;
  EXPECT_EQ(recv(asked, &byte, 1, 0), 0) << "and closes the connection";
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "second", "stop"}));
  close(asked);
  close(stopper);
}

// A fake server that answers the client's message as a case says, on the
// wire of asking before taking (protocol_unix.h) or of an older server: the
// client takes a whole reply, and tells apart what became of its message
// when none comes. Before it said go: nothing was taken (the server went,
// EIPCServerGone, or did not ask in time, EIPCNotResponding). After: the
// message was taken (EIPCNotAnswered: not answered in time, the server
// ended, or the reply was lost), unless the server withdraws it. An older
// server, which does not ask, may have taken a message it does not answer
// in time.
struct FakeCase {
  const char* name;
  std::string hello;     // what the fake answers the ask frame: "\x16" (asks), "\x06" (older), or nothing
  bool ask;              // it then asks (0x05) and reads the go
  std::string answer;    // what it writes then
  bool holdOpen;         // it then keeps the connection open until the client closes it
  const char* expected;  // "reply:BYTES", "no reply", "gone", "not responding", "not answered", "ended",
                         // "may have taken", or "lost: " and the end of the text
  friend void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.name; }
};

std::string Header(std::int32_t type, std::uint32_t length) { return RawPeer::Header(type, length); }

const std::string kAsks = "\x16", kOlder = "\x06";
const FakeCase kFakeCases[] = {
    {"whole_reply", kAsks, true, "\x07" + Header(7, 2) + "ok", false, "reply:ok"},
    {"ack_only", kAsks, true, "\x06", false, "no reply"},
    {"closed_before_answering_the_ask_frame", "", false, "", false, "gone"},
    {"closed_before_asking", kAsks, false, "", false, "gone"},
    {"withdrawn_after_the_go", kAsks, true, "\x15", false, "gone"},
    {"closed_after_the_go", kAsks, true, "", false, "ended"},
    {"never_asks", kAsks, false, "", true, "not responding"},
    {"silent_after_the_go", kAsks, true, "", true, "not answered"},
    {"an_unknown_byte_before_asking", kAsks, false, "\x01", true, "not responding"},
    {"cut_in_header", kAsks, true, "\x07" + Header(7, 2).substr(0, 3), false,
     "lost: (connection closed after 3 of 8 header bytes)"},
    {"byte_only", kAsks, true, "\x07", false, "lost: (connection closed after 0 of 8 header bytes)"},
    {"cut_in_body", kAsks, true, "\x07" + Header(7, 10) + "12345", false,
     "lost: (connection closed after 5 of 10 bytes)"},
    {"over_the_largest_reply", kAsks, true, "\x07" + Header(7, 0xFFFFFFFFu) + "abc", false,
     "lost: (a reply announced at 4294967295 bytes, over the limit)"},
    {"held_open_inside_the_body", kAsks, true, "\x07" + Header(7, 5000) + "abc", true,
     "lost: (time ran out after 3 of 5000 bytes)"},
    {"header_held_open", kAsks, true, "\x07" + Header(7, 5).substr(0, 5), true,
     "lost: (time ran out after 5 of 8 header bytes)"},
    {"wrong_type", kAsks, true, "\x07" + Header(8, 2) + "ok", false,
     "lost: (a reply of type 8 to a message of type 7)"},
    {"more_than_announced", kAsks, true, "\x07" + Header(7, 2) + "okEXTRA", false,
     "lost: (5 bytes more than the reply's 2)"},
    {"older_server_reply", kOlder, false, "\x07" + Header(7, 2) + "ok", false, "reply:ok"},
    {"older_server_closed_before_answer", kOlder, false, "", false, "gone"},
    {"older_server_silent", kOlder, false, "", true, "may have taken"},
};

class FakeServerTest : public ReplyWireTest, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(FakeServerTest, ClientTellsWhatBecameOfItsMessage) {
  const FakeCase& c = GetParam();
  const std::string id = "fake";
  const int listener = Socket(id, true);
  std::string frames, go;
  std::thread fake([&] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    auto read = [&](std::string& into, std::size_t size) {
      char buffer[64];
      while (into.size() < size) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - into.size()), 0);
        if (n <= 0) return;
        into.append(buffer, static_cast<std::size_t>(n));
      }
    };
    read(frames, 8 + 8 + 3);  // the ask frame, the message
    if (!c.hello.empty()) send(fd, c.hello.data(), c.hello.size(), MSG_NOSIGNAL);
    if (c.ask) {
      send(fd, "\x05", 1, MSG_NOSIGNAL);
      read(go, 8);
    }
    if (!c.answer.empty()) send(fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
    if (c.holdOpen) {
      char byte;
      while (recv(fd, &byte, 1, 0) > 0) {
      }
    }
    close(fd);
  });
  TSimpleIPCClient client(nullptr);
  client.SetServerID(id);
  client.SetSendTimeout(c.holdOpen ? 500 : 20000);
  std::string outcome;
  const auto started = std::chrono::steady_clock::now();
  auto is = [&](const std::string& text, std::string_view key) {
    return text == ": " + runtime::Format(LoadResString(key), id);
  };
  try {
    client.Connect();
    client.SendStringMessage(7, "req");
    outcome = client.ReplyData() ? "reply:" + *client.ReplyData() : "no reply";
  } catch (const EIPCServerGone& e) {
    outcome = "gone";
  } catch (const EIPCNotResponding& e) {
    outcome = "not responding";
  } catch (const EIPCNotAnswered& e) {
    const std::string lost = ": " + runtime::Format(LoadResString(SErrReplyLost), id) + " ";
    const std::string text = e.what();
    outcome = text.rfind(lost, 0) == 0          ? "lost: " + text.substr(lost.size())
              : is(text, SErrNotAnswered)       ? "not answered"
              : is(text, SErrEndedBeforeAnswer) ? "ended"
              : is(text, SErrMayHaveTaken)      ? "may have taken"
                                                : "other text: " + text;
  } catch (const EIPCError& e) {
    outcome = std::string("other error: ") + e.what();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  client.Disconnect();
  fake.join();
  close(listener);
  EXPECT_EQ(outcome, c.expected);
  EXPECT_LT(took, std::chrono::seconds(10)) << "the client waited far past its send's time";
  EXPECT_EQ(HexEncode(frames), HexEncode(Header(std::numeric_limits<std::int32_t>::min(), 0) + Header(7, 3) + "req"))
      << "the first message of a connection goes right behind the frame that asks to be asked";
  if (c.ask) {
    EXPECT_EQ(HexEncode(go), HexEncode(Header(std::numeric_limits<std::int32_t>::min() + 1, 0))) << "the go";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeServerTest, ::testing::ValuesIn(kFakeCases),
                         [](const ::testing::TestParamInfo<FakeCase>& info) { return info.param.name; });

// Two senders on connections of their own: the first sends at once, the
// second once told to (while the first message is being handled), each
// keeping the reply it got.
class TwoSenders {
 public:
  explicit TwoSenders(const std::string& id) : FId(id) {
    FFirst = std::thread([this] { Send("first", FFirstReply); });
    FSecond = std::thread([this] {
      while (!FGo) std::this_thread::sleep_for(milliseconds(1));
      Send("second", FSecondReply);
    });
  }
  ~TwoSenders() { Join(); }
  void ReleaseSecond() { FGo = true; }
  int Done() const { return FDone; }
  void Join() {
    FGo = true;
    if (FFirst.joinable()) FFirst.join();
    if (FSecond.joinable()) FSecond.join();
  }
  const std::optional<std::string>& FirstReply() const { return FFirstReply; }
  const std::optional<std::string>& SecondReply() const { return FSecondReply; }
  const std::string& Errors() const { return FErrors; }

 private:
  void Send(const std::string& data, std::optional<std::string>& reply) {
    try {
      TSimpleIPCClient client(nullptr);
      client.SetServerID(FId);
      client.SetSendTimeout(20000);
      client.Connect();
      client.SendStringMessage(1, data);
      reply = client.ReplyData();
    } catch (const std::exception& e) {
      FErrors += e.what();
    }
    ++FDone;
  }

  std::string FId;
  std::atomic<bool> FGo{false};
  std::atomic<int> FDone{0};
  std::optional<std::string> FFirstReply, FSecondReply;
  std::string FErrors;
  std::thread FFirst, FSecond;
};

// The application reads a message itself (TSimpleIPCServer::ReadMessage,
// outside a delivery): the handler runs inside that call, and the next loop
// turn acknowledges the message, with the reply the handler set. Here the
// message waits because the handler before it raised an error: the loop
// reports that, and the application reads the waiting message before the
// loop would deliver it.
TEST_F(ReplyWireTest, ReadMessageOutsideDeliveryRepliesOnTheNextLoopTurn) {
  const std::string id = "reader";
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  int handled = 0;
  TwoSenders* senders = nullptr;
  server.SetOnMessage([&](runtime::TObject*) {
    ++handled;
    if (server.GetStringMessage() == "first") {
      server.SetReplyData("reply to first");
      // The second message comes in while this one is handled, and waits.
      senders->ReleaseSecond();
      EXPECT_TRUE(server.IPCComm()->PeekMessage(20000));
      throw std::runtime_error("the first handler fails");
    }
    server.SetReplyData("reply to " + server.GetStringMessage());
  });
  server.StartServer();
  TwoSenders two(id);
  senders = &two;
  // The first message's answer went out as its handler's error passed;
  // the loop must not turn again before the application reads (a turn
  // would deliver the waiting message itself).
  ASSERT_TRUE(Pump([&] { return handled == 1; }));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return two.Done() >= 1; }, std::chrono::seconds(20)))
      << "the first sender did not get its answer";
  EXPECT_EQ(handled, 1);
  // The second message waits; the application reads it.
  server.ReadMessage();
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(server.GetStringMessage(), "second");
  EXPECT_TRUE(Pump([&] { return two.Done() == 2; })) << "the message read by the application was not acknowledged";
  two.Join();
  EXPECT_EQ(two.Errors(), "");
  EXPECT_EQ(two.FirstReply(), std::optional<std::string>("reply to first"));
  EXPECT_EQ(two.SecondReply(), std::optional<std::string>("reply to second"));
}

// A handler that reads the next message itself, from inside its own
// handling: the message it replaces counts as handled, and its sender gets
// the reply set for it before the read; the message read gets its own.
TEST_F(ReplyWireTest, HandlerReadingTheNextMessageRepliesToBoth) {
  const std::string id = "nested";
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  int handled = 0;
  TwoSenders* senders = nullptr;
  server.SetOnMessage([&](runtime::TObject*) {
    ++handled;
    const std::string data = server.GetStringMessage();
    server.SetReplyData("reply to " + data);
    if (data == "first") {
      senders->ReleaseSecond();
      EXPECT_TRUE(server.IPCComm()->PeekMessage(20000));
      server.ReadMessage();
    }
  });
  server.StartServer();
  TwoSenders two(id);
  senders = &two;
  EXPECT_TRUE(Pump([&] { return two.Done() == 2; })) << "a sender got no answer";
  two.Join();
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(two.Errors(), "");
  EXPECT_EQ(two.FirstReply(), std::optional<std::string>("reply to first"));
  EXPECT_EQ(two.SecondReply(), std::optional<std::string>("reply to second"));
}

}  // namespace
}  // namespace channeltest
