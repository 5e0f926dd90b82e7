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
#include <optional>
#include <string>
#include <thread>

#include "channel/ipcpath_unix.h"
#include "channel/protocol_unix.h"
#include "rtl/format.h"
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
  server.SetOnMessage([&](rtl::TObject*) {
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

// A fake server that answers the client's message as a case says: the
// client takes a whole reply, and raises the reply-lost error (an
// EIPCError, not EIPCServerGone: the message was handled) for one that
// does not come whole, within its send's time.
struct FakeCase {
  const char* name;
  std::string answer;    // what the fake server writes after reading the message (type 7)
  bool holdOpen;         // it then keeps the connection open until the client closes it
  const char* expected;  // "reply:BYTES", "no reply", "gone", or "lost: " and the end of the text
  friend void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.name; }
};

std::string Header(std::int32_t type, std::uint32_t length) { return RawPeer::Header(type, length); }

const FakeCase kFakeCases[] = {
    {"whole_reply", "\x07" + Header(7, 2) + "ok", false, "reply:ok"},
    {"ack_only", "\x06", false, "no reply"},
    {"closed_before_answer", "", false, "gone"},
    {"cut_in_header", "\x07" + Header(7, 2).substr(0, 3), false, "lost: (connection closed after 3 of 8 header bytes)"},
    {"byte_only", "\x07", false, "lost: (connection closed after 0 of 8 header bytes)"},
    {"cut_in_body", "\x07" + Header(7, 10) + "12345", false, "lost: (connection closed after 5 of 10 bytes)"},
    {"oversize_length_then_closed", "\x07" + Header(7, 0xFFFFFFFFu) + "abc", false,
     "lost: (connection closed after 3 of 4294967295 bytes)"},
    {"oversize_length_held_open", "\x07" + Header(7, 0xFFFFFFFFu) + "abc", true,
     "lost: (time ran out after 3 of 4294967295 bytes)"},
    {"header_held_open", "\x07" + Header(7, 5).substr(0, 5), true, "lost: (time ran out after 5 of 8 header bytes)"},
    {"wrong_type", "\x07" + Header(8, 2) + "ok", false, "lost: (a reply of type 8 to a message of type 7)"},
    {"more_than_announced", "\x07" + Header(7, 2) + "okEXTRA", false, "lost: (5 bytes more than the reply's 2)"},
};

class FakeServerTest : public ReplyWireTest, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(FakeServerTest, ClientTakesAWholeReplyOnly) {
  const FakeCase& c = GetParam();
  const std::string id = "fake";
  const int listener = Socket(id, true);
  std::thread fake([&] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char request[8 + 3];
    std::size_t got = 0;
    while (got < sizeof request) {
      const ssize_t n = recv(fd, request + got, sizeof request - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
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
  try {
    client.Connect();
    client.SendStringMessage(7, "req");
    outcome = client.ReplyData() ? "reply:" + *client.ReplyData() : "no reply";
  } catch (const EIPCServerGone& e) {
    outcome = std::string("gone");
  } catch (const EIPCError& e) {
    const std::string lost = ": " + rtl::Format(LoadResString(SErrReplyLost), id) + " ";
    const std::string text = e.what();
    outcome = text.rfind(lost, 0) == 0 ? "lost: " + text.substr(lost.size()) : "other error: " + text;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  client.Disconnect();
  fake.join();
  close(listener);
  EXPECT_EQ(outcome, c.expected);
  EXPECT_LT(took, std::chrono::seconds(10)) << "the client waited far past its send's time";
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
  server.SetOnMessage([&](rtl::TObject*) {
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
  server.SetOnMessage([&](rtl::TObject*) {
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
