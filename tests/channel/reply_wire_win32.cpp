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

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "channel/messagetexts.h"
#include "channel/simpleipc.h"
#include "tests/channel/reply_fixture.h"
#include "tests/common/text.h"
#include "tests/windows/winmsg_support.h"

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
// What a window of the test answers a server that asks whether it may take
// the message, and how often it was asked.
LRESULT gMayTakeAnswer = 1;
int gAsked = 0;

LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RegisterWindowMessageA("KELMsgMayTake")) {
    ++gAsked;
    return gMayTakeAnswer;
  }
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
// handler set one and wParam is a window; a foreign sender's wParam 0 gets
// 1 as before, and nothing is sent. A wParam that names no window any more
// is a sender that gave up: 0, not handled. A window that confirms is
// asked first, and the message is handled only when it says yes.
TEST_F(ReplyWireTest, ServerSendsTheReplyToTheSendersWindowOnly) {
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(true);
  const std::string reply("back\0\xff", 6);
  server.StartServer();
  HWND serverWindow = FindWindowA(kServerClass, id.c_str());
  ASSERT_TRUE(serverWindow != nullptr);
  HWND recorder = MakeRecorder();
  ASSERT_TRUE(recorder != nullptr);
  HWND gone = MakeRecorder();
  DestroyWindow(gone);
  HWND confirming = MakeRecorder();
  ASSERT_TRUE(SetPropA(confirming, "KELMsgConfirms", reinterpret_cast<HANDLE>(1)));
  int handled = 0;
  server.SetOnMessage([&](runtime::TObject*) {
    ++handled;
    if (server.GetStringMessage() == "reply") server.SetReplyData(reply);
  });

  struct Step {
    const char* name;
    WPARAM wParam;
    LRESULT mayTake;  // what a confirming window answers
    std::string data;
    LRESULT answer;
    bool handled;
    bool replied;
  };
  const auto own = reinterpret_cast<WPARAM>(recorder);
  const auto asked = reinterpret_cast<WPARAM>(confirming);
  const Step steps[] = {
      {"foreign sender, reply set", 0, 1, "reply", 1, true, false},
      {"own window, no reply set", own, 1, "plain", 1, true, false},
      {"own window, reply set", own, 1, "reply", 2, true, true},
      {"a window that is gone, reply set", reinterpret_cast<WPARAM>(gone), 1, "reply", 0, false, false},
      {"own window again, no reply set", own, 1, "plain", 1, true, false},
      {"a window that confirms and says yes", asked, 1, "reply", 2, true, true},
      {"a window that confirms and says no", asked, 0, "reply", 0, false, false},
  };
  for (const Step& step : steps) {
    gCopies.clear();
    gAsked = handled = 0;
    gMayTakeAnswer = step.mayTake;
    COPYDATASTRUCT record{static_cast<ULONG_PTR>(-4), static_cast<DWORD>(step.data.size()),
                          const_cast<char*>(step.data.data())};
    const LRESULT answer = SendMessageA(serverWindow, WM_COPYDATA, step.wParam, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(answer, step.answer) << step.name;
    EXPECT_EQ(handled, step.handled ? 1 : 0) << step.name;
    EXPECT_EQ(gAsked, step.wParam == asked ? 1 : 0) << step.name << ": only a window that confirms is asked";
    ASSERT_EQ(gCopies.size(), step.replied ? 1u : 0u) << step.name;
    if (step.replied) {
      EXPECT_EQ(gCopies[0].to, reinterpret_cast<HWND>(step.wParam)) << step.name;
      EXPECT_EQ(gCopies[0].from, serverWindow) << step.name;
      EXPECT_EQ(gCopies[0].type, static_cast<ULONG_PTR>(-4)) << step.name;
      EXPECT_TRUE(gCopies[0].bytes == reply) << step.name;
    }
  }
  gMayTakeAnswer = 1;
  DestroyWindow(recorder);
  DestroyWindow(confirming);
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
  server.SetOnMessage([&](runtime::TObject*) {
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
  server.SetOnMessage([&](runtime::TObject*) {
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
      const std::string lost = ": " + runtime::Format(LoadResString(SErrReplyLost), id);
      outcome = e.what() == lost ? "lost" : std::string("other error: ") + e.what();
    }
    EXPECT_EQ(outcome, GetParam().expected) << (bounded ? "bounded" : "unbounded");
  }
  SetWindowLongPtrA(serverWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gServerProc));
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeServerTest, ::testing::ValuesIn(kFakeCases),
                         [](const ::testing::TestParamInfo<FakeCase>& info) { return info.param.name; });

// A server window that takes long over a bounded client's message (its
// procedure replaced by the test's, on this thread; the client on a thread
// of its own): the client, its time run out, says whether the message was
// taken, by whether the server asked it and it said yes. A server that does
// not ask (an older or a foreign one) may have taken it.
struct LateCase {
  const char* name;
  bool serverAsks;  // the server window carries "KELMsgAsks"
  bool ask;         // the procedure asks the client before it takes long
  const char* expected;
};
const LateCase* gLate = nullptr;

LRESULT CALLBACK LateServerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return CallWindowProcA(gServerProc, window, message, wParam, lParam);
  if (gLate->ask && SendMessageA(reinterpret_cast<HWND>(wParam), RegisterWindowMessageA("KELMsgMayTake"),
                                 reinterpret_cast<WPARAM>(window), 0) != 1)
    return 0;
  Sleep(1500);
  return 1;
}

const LateCase kLateCases[] = {
    {"asked_and_taken", true, true, "not answered"},
    {"never_asked", true, false, "not responding"},
    {"a_server_that_does_not_ask", false, false, "may have taken"},
};

class LateServerTest : public ReplyFixture, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateServerTest, ClientTellsWhetherItsMessageWasTakenWhenItsTimeRunsOut) {
  gLate = &GetParam();
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  HWND serverWindow = StartServer(server, id);
  ASSERT_TRUE(serverWindow != nullptr);
  if (!gLate->serverAsks) RemovePropA(serverWindow, "KELMsgAsks");
  gServerProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(serverWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LateServerProc)));
  std::string outcome;
  RunBeside([&] {
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    client.SetSendTimeout(500);
    auto is = [&](const char* text, std::string_view key) {
      return text == ": " + runtime::Format(LoadResString(key), id);
    };
    try {
      client.Connect();
      client.SendStringMessage(5, "late");
      outcome = "answered";
    } catch (const EIPCNotResponding&) {
      outcome = "not responding";
    } catch (const EIPCNotAnswered& e) {
      outcome = is(e.what(), SErrNotAnswered)    ? "not answered"
                : is(e.what(), SErrMayHaveTaken) ? "may have taken"
                                                 : std::string("other text: ") + e.what();
    } catch (const EIPCError& e) {
      outcome = std::string("other error: ") + e.what();
    }
  });
  SetWindowLongPtrA(serverWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gServerProc));
  EXPECT_EQ(outcome, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateServerTest, ::testing::ValuesIn(kLateCases),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

// A reply that the sender's thread cannot take at once, because it handles
// another message sent to it meanwhile for longer than any fixed few
// seconds, still reaches it: the server waits to hand the reply over for as
// long as the sender waits for its answer, and not only while the sender's
// thread looks busy to the system.
constexpr UINT kBusyMessage = WM_APP + 17;
std::atomic<bool> gBusy{false};

LRESULT CALLBACK BusyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kBusyMessage) return DefWindowProcA(window, message, wParam, lParam);
  gBusy = true;
  Sleep(6500);
  gBusy = false;
  return 1;
}

DWORD WINAPI SendBusy(void* window) {
  SendMessageA(static_cast<HWND>(window), kBusyMessage, 0, 0);
  return 0;
}

TEST_F(ReplyWireTest, AReplyReachesASenderWhoseThreadIsBusyForSeconds) {
  const std::string id = Id();
  TSimpleIPCServer server(nullptr);
  std::atomic<HWND> busyWindow{nullptr};
  HANDLE busyThread = nullptr;
  server.SetOnMessage([&](runtime::TObject*) {
    // The sender's thread, waiting for this answer, gets a message of
    // another thread's to handle, which keeps it for 6.5 s.
    busyThread = CreateThread(nullptr, 0, SendBusy, busyWindow.load(), 0, nullptr);
    while (!gBusy) Sleep(1);
    server.SetReplyData("late but whole");
  });
  ASSERT_TRUE(StartServer(server, id) != nullptr);
  std::optional<std::string> reply;
  std::string error;
  RunBeside([&] {
    WNDCLASSA cls{};
    cls.lpfnWndProc = BusyProc;
    cls.hInstance = GetModuleHandleA(nullptr);
    cls.lpszClassName = "ReplyTestBusyCls";
    RegisterClassA(&cls);
    busyWindow =
        CreateWindowExA(0, cls.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    client.SetSendTimeout(60000);
    try {
      client.Connect();
      client.SendStringMessage(1, "busy");
      reply = client.ReplyData();
    } catch (const EIPCError& e) {
      error = e.what();
    }
    DestroyWindow(busyWindow);
  });
  if (busyThread) {
    WaitForSingleObject(busyThread, INFINITE);
    CloseHandle(busyThread);
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(reply, std::optional<std::string>("late but whole"));
}

}  // namespace
}  // namespace replytest
