// A program's own file that includes <windows.h> as well as the library's
// public headers, before them (UI_WINDOWS_FIRST) or after them, and calls
// the members whose names <windows.h> also defines as macros (SendMessage,
// PeekMessage): in such a file the macros turn those calls into
// SendMessageA/SendMessageW (PeekMessageA/W). Built by the strict Windows
// build (strict.cmake) in both orders and linked against the libraries, so
// that a member the macros rename either way fails to compile (no member of
// that name) or to link (the library defines another name). Not a test that
// runs: the message-window transport's behaviour is winmsg_test's.
#ifdef UI_WINDOWS_FIRST
#include <windows.h>
#endif

#include <cstdint>
#include <string>

#include "channel/simpleipc.h"
#include "guard/guard.h"
#include "runtime/eventloop.h"
#include "runtime/eventloop_win32.h"
#include "runtime/streams.h"

#ifndef UI_WINDOWS_FIRST
#include <windows.h>
#endif

namespace {

// Sends one message to serverId and returns the reply, where the server
// sent one.
std::string SendOne(const std::string& serverId, std::int32_t msgType, const std::string& text) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID(serverId);
  client.Connect();
  runtime::TStringStream stream(text);
  client.SendMessage(msgType, stream);
  return client.ReplyData().value_or("");
}

// Whether a message waits at a started server's transport.
bool MessageWaits(TSimpleIPCServer& server) { return server.IPCComm()->PeekMessage(0); }

// The server side of a program that runs its own Win32 message queue: the
// loop back end, with a filter that sees each message first.
void PumpOnce() {
  runtime::EventLoop loop;
  runtime::MessageQueueLoop queueLoop(loop);
  queueLoop.SetPreDispatch([](MSG& msg) { return msg.message == WM_NULL; });
  loop.HandOver(queueLoop);
  loop.Pump(runtime::PumpMode::DontWait);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string serverId = argc > 1 ? argv[1] : "windows_user";
  TSimpleIPCServer server(nullptr);
  server.SetServerID(serverId);
  server.StartServer();
  PumpOnce();
  const std::string reply = SendOne(serverId, 1, "message");
  return MessageWaits(server) || !reply.empty() ? 1 : 0;
}
