// The reply on the message-window transport's wire, with this test playing
// the other end by hand: what a server's window procedure answers and sends
// back to a sender's window (and to a foreign sender, which passes no
// window), and what a client makes of a server window that answers 2
// without a reply, or sends one that is not its message's.
#include <windows.h>
// The endpoints have operations of these names.
#undef PeekMessage
#undef SendMessage

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "tests/channel/reply_fixture.h"
#include "tests/support/text.h"
#include "tests/win32/winmsg_support.h"

namespace replytest {
namespace {

constexpr const char kServerClass[] = "KELMsgWindowCls";
constexpr const char kRecorderClass[] = "ReplyTestRecorderCls";

// What a window of the test got as WM_COPYDATA.
struct Copy {
  HWND to;
  HWND from;
  ULONG_PTR type;
  std::string bytes;
};
std::vector<Copy> gCopies;

LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  gCopies.push_back({window, reinterpret_cast<HWND>(wParam), record->dwData,
                     std::string(static_cast<const char*>(record->lpData), record->lpData ? record->cbData : 0)});
  return 1;
}

// A message-only window that records what is sent to it.
HWND MakeRecorder() {
  WNDCLASSA cls{};
  cls.lpfnWndProc = RecorderProc;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = kRecorderClass;
  WNDCLASSA existing;
  if (!GetClassInfoA(cls.hInstance, kRecorderClass, &existing)) RegisterClassA(&cls);
  return CreateWindowExA(0, kRecorderClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
}

// Starts server as a global server of id; its message window, null when
// there is none.
HWND StartServer(TSimpleIPCServer& server, const std::string& id) {
  server.SetServerID(id);
  server.SetGlobal(true);
  server.StartServer();
  return FindWindowA(kServerClass, id.c_str());
}

using ReplyWireTest = ReplyFixture;

// A sender's WM_COPYDATA by hand. The server answers 2 and sends the reply
// back (wParam its own window, dwData the message's type) only when the
// handler set one and wParam is a window; a foreign sender's wParam 0, or
// one that names no window, gets 1 as before, and nothing is sent.
TEST_F(ReplyWireTest, ServerSendsTheReplyToTheSendersWindowOnly) {
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  const std::string reply("back\0\xff", 6);
  server.SetOnMessage([&](rtl::TObject*) {
    if (server.GetStringMessage() == "reply") server.SetReplyData(reply);
  });
  server.StartServer();
  HWND serverWindow = FindWindowA(kServerClass, id.c_str());
  ASSERT_TRUE(serverWindow != nullptr);
  HWND recorder = MakeRecorder();
  ASSERT_TRUE(recorder != nullptr);
  HWND gone = MakeRecorder();
  DestroyWindow(gone);

  struct Step {
    const char* name;
    WPARAM wParam;
    std::string data;
    LRESULT answer;
    bool replied;
  };
  const Step steps[] = {
      {"foreign sender, reply set", 0, "reply", 1, false},
      {"own window, no reply set", reinterpret_cast<WPARAM>(recorder), "plain", 1, false},
      {"own window, reply set", reinterpret_cast<WPARAM>(recorder), "reply", 2, true},
      {"a window that is gone, reply set", reinterpret_cast<WPARAM>(gone), "reply", 1, false},
      {"own window again, no reply set", reinterpret_cast<WPARAM>(recorder), "plain", 1, false},
  };
  for (const Step& step : steps) {
    gCopies.clear();
    COPYDATASTRUCT record{static_cast<ULONG_PTR>(-4), static_cast<DWORD>(step.data.size()),
                          const_cast<char*>(step.data.data())};
    const LRESULT answer = SendMessageA(serverWindow, WM_COPYDATA, step.wParam, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(answer, step.answer) << step.name;
    ASSERT_EQ(gCopies.size(), step.replied ? 1u : 0u) << step.name;
    if (step.replied) {
      EXPECT_EQ(gCopies[0].to, recorder) << step.name;
      EXPECT_EQ(gCopies[0].from, serverWindow) << step.name;
      EXPECT_EQ(gCopies[0].type, static_cast<ULONG_PTR>(-4)) << step.name;
      EXPECT_TRUE(gCopies[0].bytes == reply) << step.name;
    }
  }
  DestroyWindow(recorder);
}

// A message that comes in while the handler runs a loop of its own (here:
// sent from inside the handler) is handled and replied to in between; the
// message being handled still gets the reply its handler set before.
TEST_F(ReplyWireTest, NestedMessageKeepsTheOuterReply) {
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  HWND serverWindow = StartServer(server, id);
  ASSERT_TRUE(serverWindow != nullptr);
  HWND outerRecorder = MakeRecorder(), innerRecorder = MakeRecorder();
  auto send = [&](HWND replyTo, std::string data) {
    COPYDATASTRUCT record{3, static_cast<DWORD>(data.size()), data.data()};
    return SendMessageA(serverWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(replyTo),
                        reinterpret_cast<LPARAM>(&record));
  };
  LRESULT innerAnswer = -1;
  server.SetOnMessage([&](rtl::TObject*) {
    const std::string data = server.GetStringMessage();
    server.SetReplyData("reply to " + data);
    if (data == "outer") innerAnswer = send(innerRecorder, "inner");
  });
  gCopies.clear();
  EXPECT_EQ(send(outerRecorder, "outer"), 2);
  EXPECT_EQ(innerAnswer, 2);
  ASSERT_EQ(gCopies.size(), 2u);
  EXPECT_EQ(gCopies[0].to, innerRecorder);
  EXPECT_EQ(gCopies[0].bytes, "reply to inner");
  EXPECT_EQ(gCopies[1].to, outerRecorder);
  EXPECT_EQ(gCopies[1].bytes, "reply to outer");
  DestroyWindow(outerRecorder);
  DestroyWindow(innerRecorder);
}

// Between processes, where the system copies each WM_COPYDATA into the
// receiver: a peer server's reply reaches this process's client whole, and
// this process's replies reach a peer client whole, each send with its own.
TEST_F(ReplyWireTest, RepliesCrossProcesses) {
  using winmsgtest::PatternBytes;
  const std::string id = Id();
  {
    winmsgtest::PeerProcess peer(winmsgtest::BesideThisProgram("winmsg_peer.exe"),
                                 {"server", id + "_peer", "--reply-pattern", "1048576"});
    ASSERT_TRUE(peer.WaitForOutput("ready ")) << peer.Output();
    for (bool bounded : {false, true}) {
      TSimpleIPCClient client(nullptr);
      client.SetServerID(id + "_peer");
      if (bounded) client.SetSendTimeout(20000);
      client.Connect();
      client.SendStringMessage(4, "ask");
      ASSERT_TRUE(client.ReplyData().has_value()) << (bounded ? "bounded" : "unbounded");
      EXPECT_TRUE(*client.ReplyData() == PatternBytes(1048576)) << client.ReplyData()->size() << " bytes";
    }
  }
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  server.SetOnMessage([&](rtl::TObject*) {
    if (server.MsgType() != 0) server.SetReplyData(PatternBytes(static_cast<std::size_t>(server.MsgType())));
  });
  server.StartServer();
  winmsgtest::PeerProcess sender(winmsgtest::BesideThisProgram("winmsg_peer.exe"),
                                 {"send", id, "300000:hex:61", "0:hex:62", "5:hex:"});
  const std::optional<unsigned long> code = sender.Wait();
  EXPECT_EQ(code, std::optional<unsigned long>(0)) << sender.Output();
  const std::vector<std::string> expected{
      "reply 1 size=300000 hash=" + winmsgtest::Fnv1aHex(PatternBytes(300000)),
      "reply 3 size=5 hash=" + winmsgtest::Fnv1aHex(PatternBytes(5)),
  };
  EXPECT_EQ(testing_support::LinesStartingWith(sender.Output(), "reply "), expected) << sender.Output();
}

// The server window answers as a case says (its procedure replaced by the
// test's): the client takes a reply only with the answer 2 and the reply
// its window got from the server window with its message's type; an answer
// of 2 without one is the reply-lost error, an EIPCError and no
// EIPCServerGone.
struct FakeCase {
  const char* name;
  LRESULT answer;
  bool sendReply;
  ULONG_PTR typeOffset;  // added to the message's type in the reply
  const char* expected;
};
const FakeCase* gFake = nullptr;
WNDPROC gServerProc = nullptr;

LRESULT CALLBACK FakeServerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return CallWindowProcA(gServerProc, window, message, wParam, lParam);
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (gFake->sendReply) {
    char bytes[] = "fake";
    COPYDATASTRUCT reply{record->dwData + gFake->typeOffset, 4, bytes};
    SendMessageA(reinterpret_cast<HWND>(wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                 reinterpret_cast<LPARAM>(&reply));
  }
  return gFake->answer;
}

const FakeCase kFakeCases[] = {
    {"answer_2_with_reply", 2, true, 0, "reply:fake"},
    {"answer_2_without_reply", 2, false, 0, "lost"},
    {"answer_2_reply_of_another_type", 2, true, 1, "lost"},
    {"answer_1_with_reply", 1, true, 0, "no reply"},
    {"answer_1", 1, false, 0, "no reply"},
    {"answer_0", 0, false, 0, "gone"},
};

class FakeServerTest : public ReplyFixture, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(FakeServerTest, ClientTakesAReplyOnlyWithAnswer2) {
  gFake = &GetParam();
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  HWND serverWindow = StartServer(server, id);
  ASSERT_TRUE(serverWindow != nullptr);
  gServerProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(serverWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FakeServerProc)));
  for (bool bounded : {false, true}) {
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    if (bounded) client.SetSendTimeout(20000);
    std::string outcome;
    try {
      client.Connect();
      client.SendStringMessage(5, "ask");
      outcome = client.ReplyData() ? "reply:" + *client.ReplyData() : "no reply";
    } catch (const EIPCServerGone&) {
      outcome = "gone";
    } catch (const EIPCError& e) {
      const std::string lost = ": " + rtl::Format(LoadResString(SErrReplyLost), id);
      outcome = e.what() == lost ? "lost" : std::string("other error: ") + e.what();
    }
    EXPECT_EQ(outcome, GetParam().expected) << (bounded ? "bounded" : "unbounded");
  }
  SetWindowLongPtrA(serverWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gServerProc));
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeServerTest, ::testing::ValuesIn(kFakeCases),
                         [](const ::testing::TestParamInfo<FakeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace replytest
