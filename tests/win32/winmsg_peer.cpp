// A peer process for the message-window transport's Windows tests, one role
// per run:
//
//   winmsg_peer server ID [--local] [--slow-start MS]
//     Starts a server (global unless --local) with a message handler and
//     prints "ready INSTANCEID", or "error TEXT" and exits 3. --slow-start
//     prints "starting", then holds the making of each window for MS
//     milliseconds: a server that has claimed its name but whose window
//     comes late, as on a loaded machine. For each
//     message it prints
//       message type=T size=N hash=H data=HEX|-
//     (data only up to 64 bytes; H is the FNV-1a hash of the bytes). Takes
//     messages until it is ended, at most two minutes (times
//     UI_TEST_TIME_SCALE where that is set).
//
//   winmsg_peer send ID [--instance X] PAYLOAD...
//     Connects a client and sends each PAYLOAD in order, printing "sent I"
//     after each send has returned; "error TEXT" and exit 3 on failure.
//     PAYLOAD is TYPE:hex:HEX, or TYPE:pattern:N for N bytes of the tests'
//     pattern (too many for a command line as hex).
//
//   winmsg_peer running ID [--instance X]
//     Prints "running yes" or "running no".
//
// The parameters are read with the program's own command-line splitter.
#include <windows.h>
// The endpoints have operations of these names.
#undef PeekMessage
#undef SendMessage

#include <cstdio>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "rtl/cmdline.h"
#include "tests/support/time_scale.h"
#include "tests/win32/winmsg_support.h"

namespace {

using namespace winmsgtest;

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

DWORD gSlowStartMs = 0;

// Holds each window of this thread back before it is made.
LRESULT CALLBACK SlowCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) Sleep(gSlowStartMs);
  return CallNextHookEx(nullptr, code, wParam, lParam);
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
  server.SetOnMessage([&](rtl::TObject*) {
    const std::string& data = server.GetStringMessage();
    Say("message type=" + std::to_string(server.MsgType()) + " size=" + std::to_string(data.size()) +
        " hash=" + Fnv1aHex(data) + " data=" + (data.size() <= 64 ? Hex(data) : "-"));
  });
  try {
    server.StartServer();
  } catch (const EIPCError& e) {
    Say(std::string("error ") + e.what());
    return 3;
  }
  if (hook) UnhookWindowsHookEx(hook);
  Say("ready " + server.IPCComm()->GetInstanceID());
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
      const std::string bytes = kind == "pattern" ? PatternBytes(std::stoul(value)) : Unhex(value);
      client.SendStringMessage(type, bytes);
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
  rtl::InitCommandLine(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i <= rtl::ParamCount(); ++i) args.push_back(rtl::ParamStr(i));
  if (args.size() < 2) {
    Say("error usage: winmsg_peer server|send|running ID ...");
    return 2;
  }
  const std::string role = args[0], id = args[1];
  std::string instance;
  bool local = false;
  DWORD slowStartMs = 0;
  std::vector<std::string> rest;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--local") local = true;
    else if (args[i] == "--slow-start" && i + 1 < args.size()) slowStartMs = std::stoul(args[++i]);
    else if (args[i] == "--instance" && i + 1 < args.size()) instance = args[++i];
    else rest.push_back(args[i]);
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
