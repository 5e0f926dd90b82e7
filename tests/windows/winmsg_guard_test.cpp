// The guard over the message-window transport, between real Windows
// processes: identifiers meet exactly, and a start that the system does not
// let send to the running instance (it runs with higher rights) is told so
// at once. Wine has no integrity levels, so the refusal is put in the place
// of the system's call as Windows answers such a send: at once, with
// ERROR_ACCESS_DENIED (channel/winmsgcalls_win32.h). winmsg_peer is the
// other side.
#include <windows.h>
// The endpoints have operations of these names.
#undef PeekMessage
#undef SendMessage

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "channel/winmsgcalls_win32.h"
#include "guard/guard.h"
#include "guard/parammessage.h"
#include "tests/common/ipc_error.h"
#include "tests/windows/test_names.h"
#include "tests/windows/winmsg_support.h"

namespace winmsgtest {
namespace {

using namespace std::chrono_literals;
using testing_support::ErrorOf;
using testing_support::LinesStartingWith;
using uniqueinstance::Outcome;
using Clock = std::chrono::steady_clock;

constexpr const char kWindowClass[] = "KELMsgWindowCls";
constexpr const char kReplyClass[] = "KELMsgReplyCls";
// MSGFLT_ALLOW
constexpr DWORD kAllowFromAnyLevel = 1;

uniqueinstance::Request RequestOf(std::vector<std::string> arguments) {
  uniqueinstance::Request request;
  request.arguments = std::move(arguments);
  return request;
}

std::string RefusedText(const std::string& serverId) {
  return "The running instance of " + serverId +
         " runs with higher rights than this start (as administrator), and takes no messages from it.";
}

class WinMsgGuardTest : public ::testing::Test {
 protected:
  // An identifier no other test and no other run uses.
  std::string Id() const { return winmsgtest::NameOfThisTest("winmsgguard"); }

  // A peer server of the server ID (any bytes) that has reported "ready".
  std::unique_ptr<PeerProcess> StartServerPeer(const std::string& serverId, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"server", PeerId(serverId)};
    args.insert(args.end(), more.begin(), more.end());
    auto peer = std::make_unique<PeerProcess>(BesideThisProgram("winmsg_peer.exe"), args);
    EXPECT_TRUE(peer->WaitForOutput("\n")) << "the peer server did not start";
    EXPECT_EQ(LinesStartingWith(peer->Output(), "ready ").size(), 1u) << peer->Output();
    return peer;
  }

  // A guard whose handler records the arguments of each request.
  std::unique_ptr<uniqueinstance::Guard> RecordingGuard(const std::string& identifier) {
    return std::make_unique<uniqueinstance::Guard>(identifier, [this](const uniqueinstance::Request& request) {
      FRequests.push_back(request.arguments);
      return uniqueinstance::Reply{};
    });
  }

  static std::string ServerId(const std::string& identifier) {
    return std::string(uniqueinstance::kServerIdPrefix) + identifier;
  }

  std::vector<std::vector<std::string>> FRequests;
};

// ---- identifiers ----

// Of two identifiers that a look-up by ANSI title would take for one (or
// lose), a start of one becomes the first instance while the other runs,
// from another process as from this one; each start meets the instance of
// its exact twin. The driver wine_codepage_test runs these cases under
// other code pages.
class ExactIdentifierTest : public WinMsgGuardTest, public ::testing::WithParamInterface<NamePair> {};

TEST_P(ExactIdentifierTest, AStartMeetsOnlyTheInstanceOfItsExactIdentifier) {
  if (const unsigned codePage = CodePageToRunUnder()) {
    ASSERT_EQ(GetACP(), codePage);
  }
  const std::string a = Id() + "." + GetParam().a, b = Id() + "." + GetParam().b;
  // The running instance of a: a server that speaks the parameter message.
  auto peer = StartServerPeer(ServerId(a));

  auto other = RecordingGuard(b);
  const uniqueinstance::StartResult first = other->Start(RequestOf({"for b"}));
  EXPECT_EQ(first.outcome, Outcome::First) << first.error;
  EXPECT_TRUE(other->Serving());

  auto twin = RecordingGuard(a);
  const uniqueinstance::StartResult later = twin->Start(RequestOf({"for a"}));
  EXPECT_EQ(later.outcome, Outcome::Delivered) << later.error;
  EXPECT_FALSE(twin->Serving());
  const std::string params = uniqueinstance::FormatParams({"for a"});
  const std::vector<std::string> messages = LinesStartingWith(peer->Output(), "message ");
  ASSERT_FALSE(messages.empty()) << peer->Output();
  EXPECT_EQ(messages.back(), "message type=1 size=" + std::to_string(params.size()) + " hash=" + Fnv1aHex(params) +
                                 " data=" + HexEncode(params));

  // A start of b in another process reaches this process's instance.
  auto sender = std::make_unique<PeerProcess>(
      BesideThisProgram("winmsg_peer.exe"),
      std::vector<std::string>{"send", PeerId(ServerId(b)),
                               "1:hex:" + HexEncode(uniqueinstance::FormatParams({"from b"}))});
  EXPECT_EQ(sender->Wait(), 0u) << sender->Output();
  EXPECT_EQ(FRequests, (std::vector<std::vector<std::string>>{{"from b"}}));
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message ").size(), messages.size()) << peer->Output();
}

INSTANTIATE_TEST_SUITE_P(WinMsgGuard, ExactIdentifierTest, ::testing::ValuesIn(DistinctNamePairs()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- rights ----

// While one lives, a client's sends to a server window fail as Windows fails
// a send to a window of a process of higher integrity level: at once, with
// ERROR_ACCESS_DENIED. It counts them.
class RefusingSends {
 public:
  RefusingSends() : FSaved(channel::WinMsgSystemCalls()) {
    gCount = 0;
    channel::WinMsgSystemCalls().sendMessageTimeout = &RefuseBounded;
    channel::WinMsgSystemCalls().sendMessage = &RefuseUnbounded;
  }
  ~RefusingSends() { channel::WinMsgSystemCalls() = FSaved; }
  RefusingSends(const RefusingSends&) = delete;
  RefusingSends& operator=(const RefusingSends&) = delete;

  static int Count() { return gCount; }

 private:
  static LRESULT WINAPI RefuseBounded(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR result) {
    ++gCount;
    if (result) *result = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  static LRESULT WINAPI RefuseUnbounded(HWND, UINT, WPARAM, LPARAM) {
    ++gCount;
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }

  static inline int gCount = 0;
  channel::WinMsgCalls FSaved;
};

// A send that the system refuses raises EIPCRefusedByRights at once, bounded
// or not: the system's call made once, nothing tried again, no wait for the
// send's time (20 s here). The server handled nothing: the first message it
// sees is the next one that the system lets through.
TEST_F(WinMsgGuardTest, ASendThatTheSystemRefusesRaisesRefusedByRightsAtOnce) {
  for (std::uint32_t timeoutMs : {0u, 20000u}) {
    const std::string id = Id() + "_" + std::to_string(timeoutMs);
    SCOPED_TRACE(id);
    auto peer = StartServerPeer(id);
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    client.SetSendTimeout(timeoutMs);
    client.SetActive(true);
    {
      RefusingSends refusing;
      const Clock::time_point started = Clock::now();
      EXPECT_THAT([&] { client.SendStringMessage(1, "refused"); },
                  ::testing::ThrowsMessage<EIPCRefusedByRights>(::testing::StrEq(": " + RefusedText(id))));
      EXPECT_LT(Clock::now() - started, 10s);
      EXPECT_EQ(RefusingSends::Count(), 1) << "a refused send was tried again";
    }
    client.SendStringMessage(2, "let through");
    EXPECT_EQ(LinesStartingWith(peer->Output(), "message "),
              std::vector<std::string>{"message type=2 size=11 hash=" + Fnv1aHex("let through") +
                                       " data=" + HexEncode("let through")});
  }
}

// A start whose request the system refuses to carry to the running
// instance reports Refused with the reason, at once: not NotResponding
// after the response limit, and it does not become the first instance. The
// instance handled nothing.
TEST_F(WinMsgGuardTest, AStartThatTheSystemRefusesIsRefusedWithTheReason) {
  const std::string identifier = Id();
  auto peer = StartServerPeer(ServerId(identifier));
  RefusingSends refusing;
  auto guard = RecordingGuard(identifier);
  const Clock::time_point started = Clock::now();
  const uniqueinstance::StartResult result = guard->Start(RequestOf({"refused"}));
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(result.outcome, Outcome::Refused);
  EXPECT_EQ(result.cause, uniqueinstance::Cause::HigherRights);
  // The program's user is told of the identifier, not of the channel's
  // server ID.
  EXPECT_EQ(result.error, RefusedText(identifier));
  EXPECT_FALSE(guard->Serving());
  EXPECT_EQ(RefusingSends::Count(), 1) << "a refused request was sent again";
  EXPECT_TRUE(peer->Running());
  EXPECT_EQ(LinesStartingWith(peer->Output(), "message "), std::vector<std::string>{});
}

// What ChangeWindowMessageFilterEx was called with; the calls go on to the
// system's.
struct FilterCall {
  HWND window;
  UINT message;
  DWORD action;
  void* info;
};

class RecordingFilters {
 public:
  RecordingFilters() : FSaved(channel::WinMsgSystemCalls()) {
    gSystem = FSaved.changeWindowMessageFilterEx;
    gCalls.clear();
    channel::WinMsgSystemCalls().changeWindowMessageFilterEx = &Record;
  }
  ~RecordingFilters() { channel::WinMsgSystemCalls() = FSaved; }
  RecordingFilters(const RecordingFilters&) = delete;
  RecordingFilters& operator=(const RecordingFilters&) = delete;

  static const std::vector<FilterCall>& Calls() { return gCalls; }

 private:
  static BOOL WINAPI Record(HWND window, UINT message, DWORD action, void* info) {
    gCalls.push_back({window, message, action, info});
    return gSystem ? gSystem(window, message, action, info) : TRUE;
  }

  static inline std::vector<FilterCall> gCalls;
  static inline channel::ChangeWindowMessageFilterExCall gSystem = nullptr;
  channel::WinMsgCalls FSaved;
};

std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// A client's reply window lets WM_COPYDATA and "KELMsgMayTake" in from any
// integrity level, so that a start with higher rights than its instance
// gets its question and its reply; a server window lets nothing in that the
// system holds back. The reply still comes.
TEST_F(WinMsgGuardTest, OnlyAClientsReplyWindowLetsMessagesInFromLowerRights) {
  EXPECT_NE(channel::WinMsgSystemCalls().changeWindowMessageFilterEx, nullptr)
      << "user32 has ChangeWindowMessageFilterEx";
  RecordingFilters recording;
  TSimpleIPCServer server(nullptr);
  server.SetServerID(Id());
  server.SetGlobal(true);
  server.StartServer();
  EXPECT_EQ(RecordingFilters::Calls().size(), 0u) << "the server window was opened";

  const std::string replying = Id() + "_replying";
  auto peer = StartServerPeer(replying, {"--reply-pattern", "5"});
  TSimpleIPCClient client(nullptr);
  client.SetServerID(replying);
  client.SetSendTimeout(20000);
  client.SetActive(true);
  const std::vector<FilterCall> calls = RecordingFilters::Calls();
  ASSERT_EQ(calls.size(), 2u);
  const UINT mayTake = RegisterWindowMessageA("KELMsgMayTake");
  EXPECT_EQ(calls[0].message, static_cast<UINT>(WM_COPYDATA));
  EXPECT_EQ(calls[1].message, mayTake);
  for (const FilterCall& call : calls) {
    EXPECT_EQ(ClassOf(call.window), kReplyClass);
    EXPECT_EQ(call.window, calls[0].window);
    EXPECT_NE(call.window, FindWindowA(kWindowClass, Id().c_str()));
    EXPECT_EQ(call.action, kAllowFromAnyLevel);
    EXPECT_EQ(call.info, nullptr);
  }
  client.SendStringMessage(4, "ask");
  ASSERT_TRUE(client.ReplyData().has_value());
  EXPECT_EQ(*client.ReplyData(), PatternBytes(5));
  EXPECT_EQ(RecordingFilters::Calls().size(), 2u);
}

}  // namespace
}  // namespace winmsgtest
