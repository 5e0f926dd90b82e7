// A request and its reply through the channel endpoints (the client's send
// returns with the reply its server's handler set), against a raw Unix
// socket doing the same exchange in the leanest way: the client writes a
// header (type, length) and the request's bytes, the server reads them with
// blocking reads and writes one byte, a header and the reply's bytes back,
// which the client reads. Both servers are processes of their own, forked at
// start. The sizes are a request's and a reply's as a later start sends and
// gets them.
//
// The endpoint server runs twice: on the run-time library's loop
// (runtime::EventLoop on runtime::PollLoop, one wait per turn), as a program without
// windows serves, and in the GUI application's loop, whose every turn also
// looks once, without waiting, for more to do before its idle handlers run.
// BM_Interleaved times the three exchanges in turn in every iteration and
// gives each server's ratio to the raw socket; a summary at the end lists
// them against the target. The target is the channel's own cost, the
// figure of the run-time library's loop.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/raw_socket_unix.h"
#include "channel/simpleipc.h"
#include "gui/application.h"
#include "runtime/eventloop.h"
#include "runtime/pollloop_unix.h"

namespace {

constexpr std::size_t kRequestSize = 200;
constexpr std::size_t kReplySize = 30;
constexpr double kTarget = 1.1;
std::string gServerID;     // the endpoint server on the run-time library's loop
std::string gGuiServerID;  // the one in the GUI application's loop
std::string gRawPath;

// The endpoint server's handler: looks at the request, sets its reply.
void Serve(TSimpleIPCServer& server, const std::string& id, std::size_t& total, const std::string& reply) {
  server.SetServerID(id);
  server.SetGlobal(true);
  server.SetOnMessage([&](runtime::TObject*) {
    total += server.GetStringMessage().size() + server.MsgType();
    server.SetReplyData(reply);
  });
  server.StartServer();
}

// The endpoint server on the run-time library's loop.
[[noreturn]] void RunEndpointServer() {
  runtime::EventLoop loop;
  runtime::PollLoop backEnd(loop);
  loop.HandOver(backEnd);
  runtime::SetCurrentEventLoop(&loop);
  TSimpleIPCServer server(nullptr);
  std::size_t total = 0;
  const std::string reply(kReplySize, 'r');
  Serve(server, gServerID, total, reply);
  for (;;) loop.Pump(runtime::PumpMode::WaitForEvents);
}

// The endpoint server in a GUI application's loop.
[[noreturn]] void RunGuiEndpointServer(int argc, char** argv) {
  int rc = gui::RunProgram(argc, argv, [] {
    TSimpleIPCServer server(nullptr);
    std::size_t total = 0;
    const std::string reply(kReplySize, 'r');
    Serve(server, gGuiServerID, total, reply);
    gui::Application->Run();
  });
  _exit(rc);
}

// The raw server: blocking reads on one connection at a time, each request
// into the same buffer; the question whether it may take the request, as
// the channel asks a bounded sender, and once the go has come, the answer
// byte, a header and the reply in one write.
[[noreturn]] void RunRawServer() {
  const std::string reply(kReplySize, 'r');
  bench::ServeRaw(gRawPath, [&](int fd, std::int32_t type) {
    unsigned char go[channel::kHeaderSize];
    if (write(fd, &channel::kMayTakeByte, 1) != 1 || !bench::ReadAll(fd, go, sizeof go)) return false;
    unsigned char head[9] = {0x07};
    const auto replyLength = static_cast<std::uint32_t>(reply.size());
    std::memcpy(head + 1, &type, 4);
    std::memcpy(head + 5, &replyLength, 4);
    iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(reply.data()), reply.size()}};
    return bench::WriteAll(fd, parts, 2);
  });
}

// The raw socket's client side of the exchange.
class RawClient {
 public:
  RawClient() : FConnection(gRawPath) {}
  bool Connected() const { return FConnection.Connected(); }

  // Sends the request; true when a whole answer with its reply came back.
  bool Exchange(const std::string& request) {
    if (!bench::WriteFrame(FConnection.Fd(), 7, request.data(), request.size())) return false;
    char asked;
    if (!bench::ReadAll(FConnection.Fd(), &asked, 1) ||
        !bench::WriteFrame(FConnection.Fd(), channel::kGoMessage, "", 0))
      return false;
    char answer[9 + kReplySize];
    return bench::ReadAll(FConnection.Fd(), answer, sizeof answer) && answer[0] == 0x07;
  }

 private:
  bench::RawConnection FConnection;
};

struct Figures {
  double endpoints = 0, gui = 0, raw = 0, ratio = 0, guiRatio = 0;
  bool valid = false;
};
Figures gFigures;

// A connected client of the endpoint server id that has had its first
// reply; null when it had none.
std::unique_ptr<TSimpleIPCClient> ConnectedClient(const std::string& id, const std::string& request) {
  auto client = std::make_unique<TSimpleIPCClient>(nullptr);
  client->SetServerID(id);
  // Bounded, as a later start's send is (the guard's response limit).
  client->SetSendTimeout(15000);
  client->Connect();
  client->SendStringMessage(7, request);
  if (!client->ReplyData() || client->ReplyData()->size() != kReplySize) return nullptr;
  return client;
}

// The three exchanges in turn within each iteration, so that whatever else
// the machine does weighs on all alike; the ratios of their summed times.
void BM_Interleaved(benchmark::State& state) {
  const std::string request(kRequestSize, 'q');
  std::unique_ptr<TSimpleIPCClient> client = ConnectedClient(gServerID, request);
  std::unique_ptr<TSimpleIPCClient> guiClient = ConnectedClient(gGuiServerID, request);
  if (!client || !guiClient) {
    state.SkipWithError("an endpoint server sent no reply");
    return;
  }
  RawClient raw;
  bool ok = raw.Connected() && raw.Exchange(request);
  // A memory-backed stream is sent from its own buffer, as a later start
  // sends its request.
  runtime::TMemoryStream stream;
  stream.Write(request.data(), request.size());
  using Clock = std::chrono::steady_clock;
  Clock::duration endpoints{}, gui{}, socket{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    client->SendMessage(7, stream);
    auto t1 = Clock::now();
    guiClient->SendMessage(7, stream);
    auto t2 = Clock::now();
    if (ok) ok = raw.Exchange(request);
    auto t3 = Clock::now();
    endpoints += t1 - t0;
    gui += t2 - t1;
    socket += t3 - t2;
  }
  if (!ok) state.SkipWithError("the raw server cannot be reached");
  const double n = static_cast<double>(state.iterations());
  auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["endpoints_us"] = us(endpoints);
  state.counters["gui_us"] = us(gui);
  state.counters["raw_us"] = us(socket);
  state.counters["ratio"] = us(endpoints) / us(socket);
  state.counters["gui_ratio"] = us(gui) / us(socket);
}

// Keeps the interleaved figures for the summary: with repetitions the
// median of each (a ratio's median is that of the ratios, each of one
// repetition's summed times), else the one run's.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      if (run.run_name.str().rfind("BM_Interleaved", 0) != 0) continue;
      if (!median && FFromMedian) continue;
      FFromMedian = FFromMedian || median;
      gFigures = {run.counters.at("endpoints_us").value, run.counters.at("gui_us").value,
                  run.counters.at("raw_us").value,       run.counters.at("ratio").value,
                  run.counters.at("gui_ratio").value,    true};
    }
  }

  void Summarize() const {
    std::printf("\nRequest (%zu bytes) and reply (%zu bytes), endpoints against a raw socket, measured in turn:\n",
                kRequestSize, kReplySize);
    if (!gFigures.valid) {
      std::printf("no figures\n");
      return;
    }
    std::printf("%-46s %11s %8s %10s\n", "", "time", "ratio", "target");
    std::printf("%-46s %8.1f us\n", "raw socket", gFigures.raw);
    std::printf("%-46s %8.1f us %8.2f  <= %.1fx%s\n", "endpoints, server on the run-time library loop",
                gFigures.endpoints, gFigures.ratio, kTarget, gFigures.ratio <= kTarget ? "" : "  over target");
    std::printf("%-46s %8.1f us %8.2f %10s\n", "endpoints, server in the GUI application loop", gFigures.gui,
                gFigures.guiRatio, "-");
  }

 private:
  bool FFromMedian = false;
};

}  // namespace

// Keeps this process, and the servers it forks, on one processor: every
// exchange then hands over the same way. Across processors the wake-up of
// an idle one weighs most, and varies by tens of microseconds with what
// else the machine runs, which would swamp the exchanges' own cost.
void StayOnOneProcessor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

int main(int argc, char** argv) {
  StayOnOneProcessor();
  // A runtime directory of its own, so that nothing else meets the server.
  char dirTemplate[] = "/tmp/reply-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  gServerID = "reply-bench";
  gGuiServerID = "reply-bench-gui";
  gRawPath = dir + "/raw.sock";

  pid_t endpointServer = fork();
  if (endpointServer == 0) RunEndpointServer();
  pid_t guiEndpointServer = fork();
  if (guiEndpointServer == 0) RunGuiEndpointServer(argc, argv);
  pid_t rawServer = fork();
  if (rawServer == 0) RunRawServer();

  TSimpleIPCClient probe(nullptr), guiProbe(nullptr);
  probe.SetServerID(gServerID);
  guiProbe.SetServerID(gGuiServerID);
  for (int i = 0;
       i < 500 && (!probe.ServerRunning() || !guiProbe.ServerRunning() || access(gRawPath.c_str(), F_OK) != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  benchmark::RegisterBenchmark("BM_Interleaved", BM_Interleaved)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.5);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarize();

  kill(endpointServer, SIGKILL);
  kill(guiEndpointServer, SIGKILL);
  kill(rawServer, SIGKILL);
  waitpid(endpointServer, nullptr, 0);
  waitpid(guiEndpointServer, nullptr, 0);
  waitpid(rawServer, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
