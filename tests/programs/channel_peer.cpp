// A channel peer for the channel tests, one role per run:
//
//   channel_peer server ID [--local] [--no-handler] [--handler-sleep-ms N]
//                          [--nested-loop] [--nested-loop-ms N] [--stop-after N]
//                          [--start-at NS] [--nofile N]
//     Starts a server (global unless --local) in the application's loop and
//     prints "ready INSTANCEID", or "error TEXT" and exits 3. For each
//     message it prints one line:
//       message SEQ type=T size=N hash=H thread=main|other loop=in|out data=HEX|-
//     (data only up to 256 bytes; H is the FNV-1a hash of the bytes). The
//     handler runs the loop (a few turns with --nested-loop; for N ms with
//     --nested-loop-ms, printing "handling SEQ" before and "looped SEQ"
//     after), then sleeps N ms with --handler-sleep-ms. With --stop-after N
//     it stops the server from inside the Nth handler call and prints
//     "stopped". "reentered" is printed if a handler call starts while
//     another runs. --nofile N sets both limits of open descriptors to N
//     before anything else.
//
//   channel_peer send ID [--instance X] [--start-at NS] PAYLOAD...
//     Connects a client and sends each PAYLOAD in order, printing "sent I"
//     after each send has returned; "error TEXT" and exit 3 on failure.
//     PAYLOAD is TYPE:HEX or TYPE:@FILE.
//
//   channel_peer running ID [--instance X]
//     Prints "running yes" or "running no".
//
//   channel_peer raw-send SOCKETPATH
//     Without the channel code: connects to the socket, sends one message
//     (type 1, bytes "raw") and prints "ack" when the acknowledgement byte
//     comes, "closed" when the server closes instead, "refused" when the
//     connection cannot be made.
//
// ID is text, or "hex:" and the bytes in hex. NS is a CLOCK_REALTIME time in
// nanoseconds to wait for before acting, so that several peers act at once.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/simpleipc.h"
#include "gui/application.h"
#include "tests/common/text.h"

namespace {

using testing_support::HexDecode;
using testing_support::HexEncode;

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string DecodeId(const std::string& arg) { return arg.rfind("hex:", 0) == 0 ? HexDecode(arg.substr(4)) : arg; }

void WaitUntilRealtime(long long ns) {
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long left = ns - (static_cast<long long>(now.tv_sec) * 1000000000ll + now.tv_nsec);
    if (left <= 0) return;
    timespec pause{static_cast<time_t>(left / 1000000000ll), static_cast<long>(left % 1000000000ll)};
    nanosleep(&pause, nullptr);
  }
}

struct Options {
  std::string role, id, instance;
  bool local = false, noHandler = false, nestedLoop = false;
  int handlerSleepMs = 0, nestedLoopMs = 0, stopAfter = 0, nofile = 0;
  long long startAt = 0;
  std::vector<std::string> rest;
};

Options Parse(int argc, char** argv) {
  Options o;
  if (argc > 1) o.role = argv[1];
  if (argc > 2) o.id = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--local")
      o.local = true;
    else if (a == "--no-handler")
      o.noHandler = true;
    else if (a == "--nested-loop")
      o.nestedLoop = true;
    else if (a == "--handler-sleep-ms")
      o.handlerSleepMs = std::stoi(next());
    else if (a == "--nested-loop-ms")
      o.nestedLoopMs = std::stoi(next());
    else if (a == "--nofile")
      o.nofile = std::stoi(next());
    else if (a == "--stop-after")
      o.stopAfter = std::stoi(next());
    else if (a == "--start-at")
      o.startAt = std::stoll(next());
    else if (a == "--instance")
      o.instance = next();
    else
      o.rest.push_back(a);
  }
  return o;
}

int RunServer(const Options& o) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> inLoop{false};
  int depth = 0, count = 0;
  TSimpleIPCServer* server = new TSimpleIPCServer(nullptr);
  server->SetServerID(DecodeId(o.id));
  server->SetGlobal(!o.local);
  if (!o.noHandler)
    server->SetOnMessage([&](runtime::TObject* sender) {
      if (++depth > 1) Say("reentered");
      auto* s = static_cast<TSimpleIPCServer*>(sender);
      const std::string& data = s->GetStringMessage();
      std::ostringstream line;
      line << "message " << ++count << " type=" << s->MsgType() << " size=" << data.size() << " hash=" << std::hex
           << Fnv1a(data) << std::dec << " thread=" << (std::this_thread::get_id() == mainThread ? "main" : "other")
           << " loop=" << (inLoop ? "in" : "out") << " data=" << (data.size() <= 256 ? HexEncode(data) : "-");
      const int seq = count;
      if (o.nestedLoop)
        for (int i = 0; i < 5; ++i) {
          gui::Application->ProcessMessages();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      if (o.nestedLoopMs) {
        Say("handling " + std::to_string(seq));
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.nestedLoopMs);
        while (std::chrono::steady_clock::now() < end) {
          gui::Application->ProcessMessages();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Say("looped " + std::to_string(seq));
      }
      if (o.handlerSleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(o.handlerSleepMs));
      Say(line.str());
      --depth;
      if (o.stopAfter && count == o.stopAfter) {
        s->StopServer();
        Say("stopped");
      }
    });
  if (o.startAt) WaitUntilRealtime(o.startAt);
  try {
    server->StartServer();
  } catch (const std::exception& e) {
    Say(std::string("error ") + e.what());
    delete server;
    return 3;
  }
  Say("ready " + server->IPCComm()->GetInstanceID());
  inLoop = true;
  gui::Application->Run();
  inLoop = false;
  delete server;
  return 0;
}

int RunSend(const Options& o) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID(DecodeId(o.id));
  client.SetServerInstance(o.instance);
  if (o.startAt) WaitUntilRealtime(o.startAt);
  try {
    client.Connect();
    int i = 0;
    for (const std::string& payload : o.rest) {
      std::size_t colon = payload.find(':');
      std::int32_t type = std::stoi(payload.substr(0, colon));
      std::string spec = payload.substr(colon + 1);
      runtime::TMemoryStream stream;
      if (!spec.empty() && spec[0] == '@') {
        std::ifstream in(spec.substr(1), std::ios::binary | std::ios::ate);
        stream.SetSize(static_cast<std::int64_t>(in.tellg()));
        in.seekg(0);
        in.read(static_cast<char*>(stream.Memory()), static_cast<std::streamsize>(stream.Size()));
      } else {
        std::string bytes = HexDecode(spec);
        stream.Write(bytes.data(), bytes.size());
      }
      client.SendMessage(type, stream);
      Say("sent " + std::to_string(++i));
    }
  } catch (const std::exception& e) {
    Say(std::string("error ") + e.what());
    return 3;
  }
  return 0;
}

int RunRunning(const Options& o) {
  TSimpleIPCClient client(nullptr);
  client.SetServerID(DecodeId(o.id));
  client.SetServerInstance(o.instance);
  Say(client.ServerRunning() ? "running yes" : "running no");
  return 0;
}

int RunRawSend(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Say("refused");
    return 0;
  }
  const std::int32_t type = 1;
  const std::uint32_t length = 3;
  char frame[11];
  std::memcpy(frame, &type, 4);
  std::memcpy(frame + 4, &length, 4);
  std::memcpy(frame + 8, "raw", 3);
  char ack = 0;
  bool acked =
      send(fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame) && recv(fd, &ack, 1, 0) == 1;
  Say(acked ? "ack" : "closed");
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  if (o.nofile) {
    const rlimit limit{static_cast<rlim_t>(o.nofile), static_cast<rlim_t>(o.nofile)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      Say("error cannot set the descriptor limit");
      return 3;
    }
  }
  if (o.role == "raw-send") return RunRawSend(o.id);
  if (o.role != "server" && o.role != "send" && o.role != "running") {
    std::fprintf(stderr, "usage: channel_peer server|send|running|raw-send ...\n");
    return 2;
  }
  int code = 0;
  int rc = gui::RunProgram(argc, argv, [&] {
    if (o.role == "server")
      code = RunServer(o);
    else if (o.role == "send")
      code = RunSend(o);
    else
      code = RunRunning(o);
  });
  return rc ? rc : code;
}
