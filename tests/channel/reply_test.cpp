// The reply that goes back to a sender with the acknowledgement of its
// message (TSimpleIPCServer::SetReplyData, TSimpleIPCClient::ReplyData), on
// the platform's transport: the server in this test's thread, its client on
// a thread of its own, each send bounded or not. The same table runs on
// Linux and, built for Windows, under Wine; what only one transport has is
// in reply_wire_unix.cpp and reply_wire_win32.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "tests/channel/reply_fixture.h"

namespace replytest {
namespace {

// One message of a case and what its handler does: each of replies in turn
// through SetReplyData (the last counts), then, with stop, it stops the
// server from inside the handler.
struct Sent {
  std::int32_t type;
  std::string data;
  std::vector<std::string> replies;
  bool stop = false;

  std::optional<std::string> Expected() const {
    if (replies.empty()) return std::nullopt;
    return replies.back();
  }
};

struct Case {
  const char* name;
  std::vector<Sent> messages;
};

std::string Pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

const std::string kBinary("\0reply\0\xff\x06\x07\0", 12);

const Case kCases[] = {
    {"empty_reply", {{5, "ask", {""}}}},
    {"binary_reply_with_nul", {{-4, kBinary, {kBinary}}}},
    {"large_reply", {{1, "big please", {Pattern(1 << 20)}}}},
    {"largest_message_small_reply", {{2, Pattern(channel::kMaxMessageSize), {"ok"}}}},
    {"no_reply", {{3, "nothing back", {}}}},
    {"no_reply_empty_message", {{0, "", {}}}},
    {"reply_set_twice_sends_the_last", {{7, "twice", {"first reply, longer", "second"}}}},
    {"next_message_has_no_stale_reply",
     {{1, "a", {"reply to a"}}, {2, "b", {}}, {3, "c", {""}}, {4, "d", {}}, {5, "e", {Pattern(100000)}}, {6, "f", {}}}},
    {"stop_inside_handler_still_replies", {{9, "last", {"goodbye"}, true}}},
    {"stop_inside_handler_large_reply", {{9, "last", {Pattern(1 << 20)}, true}}},
    {"stop_inside_handler_without_reply", {{9, "last", {}, true}}},
};

struct Param {
  const Case* c;
  bool bounded;
  friend void PrintTo(const Param& p, std::ostream* os) { *os << p.c->name << (p.bounded ? ", bounded" : ""); }
};

std::string Describe(const std::optional<std::string>& bytes) {
  if (!bytes) return "no reply";
  return std::to_string(bytes->size()) + " bytes";
}

class ReplyTest : public ReplyFixture, public ::testing::WithParamInterface<Param> {};

// The client sends every message of the case in order on one connection;
// the server's handler checks what it got and replies as the case says.
// Each send returns with the reply of its own message, or none.
TEST_P(ReplyTest, EachSendReturnsWithItsOwnReply) {
  const Case& c = *GetParam().c;
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  std::size_t handled = 0;
  std::vector<std::string> mismatches;
  server.SetOnMessage([&](runtime::TObject*) {
    if (handled >= c.messages.size()) {
      mismatches.push_back("a message more than was sent");
      return;
    }
    const Sent& sent = c.messages[handled++];
    if (server.MsgType() != sent.type || server.GetStringMessage() != sent.data)
      mismatches.push_back("message " + std::to_string(handled) + " arrived changed");
    for (const std::string& reply : sent.replies) server.SetReplyData(reply);
    if (sent.stop) server.StopServer();
  });
  server.StartServer();

  std::vector<std::optional<std::string>> replies;
  std::string error;
  RunBeside([&] {
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    if (GetParam().bounded) client.SetSendTimeout(20000);
    try {
      client.Connect();
      for (const Sent& sent : c.messages) {
        client.SendStringMessage(sent.type, sent.data);
        replies.push_back(client.ReplyData());
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
  });

  EXPECT_EQ(error, "");
  EXPECT_EQ(mismatches, std::vector<std::string>{});
  EXPECT_EQ(handled, c.messages.size());
  ASSERT_EQ(replies.size(), c.messages.size());
  for (std::size_t i = 0; i < replies.size(); ++i)
    EXPECT_TRUE(replies[i] == c.messages[i].Expected()) << "message " << i + 1 << ": got " << Describe(replies[i])
                                                        << ", expected " << Describe(c.messages[i].Expected());
}

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (const Case& c : kCases)
    for (bool bounded : {false, true}) params.push_back({&c, bounded});
  return params;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyTest, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(info.param.c->name) + (info.param.bounded ? "_bounded" : "_unbounded");
                         });

// Two clients take turns on one server: a reply goes to the sender of its
// message and to no other, and a client that sent nothing new keeps what it
// had.
TEST_F(ReplyFixture, RepliesGoToTheirOwnSenders) {
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  server.SetOnMessage([&](runtime::TObject*) {
    if (server.GetStringMessage() != "silent") server.SetReplyData("for " + server.GetStringMessage());
  });
  server.StartServer();
  std::vector<std::optional<std::string>> got;
  std::string error;
  RunBeside([&] {
    try {
      TSimpleIPCClient a(nullptr), b(nullptr);
      for (TSimpleIPCClient* client : {&a, &b}) {
        client->SetServerID(id);
        client->SetSendTimeout(20000);
        client->Connect();
      }
      a.SendStringMessage(1, "a");
      b.SendStringMessage(1, "b");
      got = {a.ReplyData(), b.ReplyData()};
      b.SendStringMessage(1, "silent");
      got.push_back(a.ReplyData());
      got.push_back(b.ReplyData());
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(error, "");
  const std::vector<std::optional<std::string>> expected{"for a", "for b", "for a", std::nullopt};
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace replytest
