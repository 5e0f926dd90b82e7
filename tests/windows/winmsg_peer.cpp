// A peer process for the message-window transport's Windows tests, one role
// per run:
//
//   winmsg_peer server ID [--local] [--slow-start MS] [--vanish HOW]
//     Starts a server (global unless --local) with a message handler and
//     prints "ready INSTANCEID", or "error TEXT" and exits 3. --slow-start
//     prints "starting", then holds the making of each window for MS
//     milliseconds: a server that has claimed its name but whose window
//     comes late, as on a loaded machine. --vanish makes a server that is
//     stopping when the first message comes, and goes away without
//     handling it; it prints "gone HOW" and exits 0. HOW is
//       destroy      the window procedure stops the server (its window is
//                    destroyed) and answers 0;
//       detach       the user-data slot is cleared first, as a stopping
//                    server does, so the transport's own procedure finds
//                    no transport and answers 0; then the server stops;
//       undelivered  the server does not take the message at all: once
//                    one waits for its thread, it stops (its window is
//                    gone before the message was delivered) and the
//                    process ends.
//     For each
//     message it prints
//       message type=T size=N hash=H data=HEX|-
//     (data only up to 64 bytes; H is the FNV-1a hash of the bytes). Takes
//     messages until it is ended, at most two minutes (times
//     UI_TEST_TIME_SCALE where that is set). --reply-pattern N has the
//     handler reply to each message with N bytes of the tests' pattern.
//
//   winmsg_peer send ID [--instance X] PAYLOAD...
//     Connects a client and sends each PAYLOAD in order, printing "sent I"
//     after each send has returned, and before it "reply I size=N hash=H"
//     when the send came back with a reply; "error TEXT" and exit 3 on
//     failure.
//     PAYLOAD is TYPE:hex:HEX, or TYPE:pattern:N for N bytes of the tests'
//     pattern (too many for a command line as hex).
//
//   winmsg_peer running ID [--instance X]
//     Prints "running yes" or "running no".
//
// An ID written hex:HEX is the bytes HEX encodes (any bytes, whatever the
// code page). The parameters are read with the program's own command-line
// splitter.
#include <windows.h>
// The endpoints have operations of these names.
#undef PeekMessage
#undef SendMessage

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "runtime/cmdline.h"
#include "tests/common/time_scale.h"
#include "tests/windows/winmsg_support.h"

namespace {

using namespace winmsgtest;

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

DWORD gSlowStartMs = 0;
long gReplyPattern = -1;  // --reply-pattern: the reply's size; none when negative

// Holds each window of this thread back before it is made.
LRESULT CALLBACK SlowCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) Sleep(gSlowStartMs);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A server that goes away when a message comes (--vanish).
struct Vanishing {
  std::string how;
  TSimpleIPCServer* server = nullptr;
  WNDPROC transportProc = nullptr;
  bool gone = false;
} gVanishing;

void SayGone() {
  gVanishing.gone = true;
  Say("gone " + gVanishing.how);
}

// Stands before the transport's window procedure: the first WM_COPYDATA
// finds the server stopping.
LRESULT CALLBACK StoppingServerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_COPYDATA || gVanishing.gone)
    return CallWindowProcA(gVanishing.transportProc, window, msg, wParam, lParam);
  LRESULT answer = 0;
  if (gVanishing.how == "detach") {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    answer = CallWindowProcA(gVanishing.transportProc, window, msg, wParam, lParam);
  }
  gVanishing.server->StopServer();
  SayGone();
  return answer;
}

// Goes away as --vanish asks; the process's exit code.
int Vanish(TSimpleIPCServer& server) {
  gVanishing.server = &server;
  if (gVanishing.how == "undelivered") {
    // Waiting on the queue without taking anything keeps the thread
    // responsive to the system; a sender's message wakes it up.
    const DWORD limit = 120000 * static_cast<DWORD>(testing_support::TimeScale());
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, limit, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
      Say("error no message came");
      return 3;
    }
    server.StopServer();
    SayGone();
    // Ends at once: the message dies with the thread's queue.
    std::fflush(stdout);
    ExitProcess(0);
  }
  PumpUntil([] { return gVanishing.gone; }, 120000);
  return gVanishing.gone ? 0 : 3;
}

int Server(const std::string& id, bool local, DWORD slowStartMs) {
  HHOOK hook = nullptr;
  if (slowStartMs) {
    gSlowStartMs = slowStartMs;
    hook = SetWindowsHookExA(WH_CBT, SlowCreation, nullptr, GetCurrentThreadId());
    Say("starting");
  }
  TSimpleIPCServer server(nullptr);
  server.SetServerID(id);
  server.SetGlobal(!local);
  server.SetOnMessage([&](runtime::TObject*) {
    const std::string& data = server.GetStringMessage();
    Say("message type=" + std::to_string(server.MsgType()) + " size=" + std::to_string(data.size()) +
        " hash=" + Fnv1aHex(data) + " data=" + (data.size() <= 64 ? HexEncode(data) : "-"));
    if (gReplyPattern >= 0) server.SetReplyData(PatternBytes(static_cast<std::size_t>(gReplyPattern)));
  });
  try {
    server.StartServer();
  } catch (const EIPCError& e) {
    Say(std::string("error ") + e.what());
    return 3;
  }
  if (hook) UnhookWindowsHookEx(hook);
  if (!gVanishing.how.empty() && gVanishing.how != "undelivered") {
    const std::string windowName = local ? id + "_" + server.IPCComm()->GetInstanceID() : id;
    HWND window = FindWindowA("KELMsgWindowCls", windowName.c_str());
    if (!window) {
      Say("error no server window " + windowName);
      return 3;
    }
    gVanishing.transportProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StoppingServerProc)));
  }
  Say("ready " + server.IPCComm()->GetInstanceID());
  if (!gVanishing.how.empty()) return Vanish(server);
  PumpFor(120000 * static_cast<unsigned long>(testing_support::TimeScale()));
  return 0;
}

int Send(const std::string& id, const std::string& instance, const std::vector<std::string>& payloads) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID(id);
  client.SetServerInstance(instance);
  try {
    client.SetActive(true);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const std::string& payload = payloads[i];
      std::size_t colon = payload.find(':');
      std::size_t second = payload.find(':', colon + 1);
      if (colon == std::string::npos || second == std::string::npos) {
        Say("error bad payload " + payload);
        return 2;
      }
      const auto type = static_cast<std::int32_t>(std::stol(payload.substr(0, colon)));
      const std::string kind = payload.substr(colon + 1, second - colon - 1);
      const std::string value = payload.substr(second + 1);
      const std::string bytes = kind == "pattern" ? PatternBytes(std::stoul(value)) : HexDecode(value);
      client.SendStringMessage(type, bytes);
      if (const std::optional<std::string>& reply = client.ReplyData())
        Say("reply " + std::to_string(i + 1) + " size=" + std::to_string(reply->size()) + " hash=" + Fnv1aHex(*reply));
      Say("sent " + std::to_string(i + 1));
    }
  } catch (const EIPCError& e) {
    Say(std::string("error ") + e.what());
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  runtime::InitCommandLine(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i <= runtime::ParamCount(); ++i) args.push_back(runtime::ParamStr(i));
  if (args.size() < 2) {
    Say("error usage: winmsg_peer server|send|running ID ...");
    return 2;
  }
  const std::string role = args[0];
  const std::string id = args[1].rfind("hex:", 0) == 0 ? HexDecode(args[1].substr(4)) : args[1];
  std::string instance;
  bool local = false;
  DWORD slowStartMs = 0;
  std::vector<std::string> rest;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--local")
      local = true;
    else if (args[i] == "--slow-start" && i + 1 < args.size())
      slowStartMs = std::stoul(args[++i]);
    else if (args[i] == "--instance" && i + 1 < args.size())
      instance = args[++i];
    else if (args[i] == "--reply-pattern" && i + 1 < args.size())
      gReplyPattern = std::stol(args[++i]);
    else if (args[i] == "--vanish" && i + 1 < args.size())
      gVanishing.how = args[++i];
    else
      rest.push_back(args[i]);
  }
  if (!gVanishing.how.empty() && gVanishing.how != "destroy" && gVanishing.how != "detach" &&
      gVanishing.how != "undelivered") {
    Say("error unknown --vanish " + gVanishing.how);
    return 2;
  }
  if (role == "server") return Server(id, local, slowStartMs);
  if (role == "send") return Send(id, instance, rest);
  if (role == "running") {
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    client.SetServerInstance(instance);
    Say(client.ServerRunning() ? "running yes" : "running no");
    return 0;
  }
  Say("error unknown role " + role);
  return 2;
}
