// Round trip of one message through the channel endpoints (client send until
// the server's handler has run and acknowledged), against a raw Unix socket
// doing the same exchange in the leanest way: a header (type, length), the
// bytes read with blocking reads into one buffer kept for every message, one
// byte back. Both servers are processes of their own, forked at start.
//
// BM_Endpoints and BM_RawSocket time each side alone; BM_Interleaved times
// both in turn in every iteration and gives their ratio (endpoints / raw
// socket), which a summary at the end lists per size against its target.
#include <benchmark/benchmark.h>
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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/raw_socket_unix.h"
#include "channel/simpleipc.h"
#include "gui/application.h"

namespace {

const std::vector<std::int64_t> kSizes = {10, 64 << 10, channel::kMaxMessageSize};
std::string gServerID;
std::string gRawPath;

// The endpoint server: a real application loop with a handler that looks at
// the message.
[[noreturn]] void RunEndpointServer(int argc, char** argv) {
  int rc = gui::RunProgram(argc, argv, [] {
    TSimpleIPCServer server(nullptr);
    server.SetServerID(gServerID);
    server.SetGlobal(true);
    std::size_t total = 0;
    server.SetOnMessage([&](runtime::TObject*) { total += server.GetStringMessage().size() + server.MsgType(); });
    server.StartServer();
    gui::Application->Run();
  });
  _exit(rc);
}

// The raw server: blocking reads on one connection at a time, each message
// into the same buffer, grown when a message needs more.
[[noreturn]] void RunRawServer() {
  bench::ServeRaw(gRawPath, [](int fd, std::int32_t) {
    const unsigned char ack = 1;
    return send(fd, &ack, 1, MSG_NOSIGNAL) == 1;
  });
}

runtime::TMemoryStream MakeStream(std::int64_t size) {
  runtime::TMemoryStream stream;
  stream.SetSize(size);
  std::memset(stream.Memory(), 'e', static_cast<std::size_t>(size));
  return stream;
}

// The raw socket's client side of the exchange.
class RawClient {
 public:
  RawClient() : FConnection(gRawPath) {}
  bool Connected() const { return FConnection.Connected(); }

  bool Exchange(const void* data, std::size_t size) {
    if (!bench::WriteFrame(FConnection.Fd(), 7, data, size)) return false;
    unsigned char ack;
    return read(FConnection.Fd(), &ack, 1) == 1;
  }

 private:
  bench::RawConnection FConnection;
};

// Each side's first message of a size is sent untimed: on the endpoints it
// finds no buffer to reuse yet.

void BM_Endpoints(benchmark::State& state) {
  runtime::TMemoryStream stream = MakeStream(state.range(0));
  TSimpleIPCClient client(nullptr);
  client.SetServerID(gServerID);
  client.Connect();
  client.SendMessage(7, stream);
  for (auto _ : state) client.SendMessage(7, stream);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawSocket(benchmark::State& state) {
  runtime::TMemoryStream stream = MakeStream(state.range(0));
  RawClient raw;
  bool ok = raw.Connected() && raw.Exchange(stream.Memory(), stream.Size());
  for (auto _ : state)
    if (ok) ok = raw.Exchange(stream.Memory(), stream.Size());
  if (!ok) state.SkipWithError("the raw server cannot be reached");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Both exchanges in turn within each iteration, so that whatever else the
// machine does weighs on both alike; the ratio of their summed times.
void BM_Interleaved(benchmark::State& state) {
  runtime::TMemoryStream stream = MakeStream(state.range(0));
  TSimpleIPCClient client(nullptr);
  client.SetServerID(gServerID);
  client.Connect();
  RawClient raw;
  bool ok = raw.Connected() && raw.Exchange(stream.Memory(), stream.Size());
  client.SendMessage(7, stream);
  using Clock = std::chrono::steady_clock;
  Clock::duration endpoints{}, socket{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    client.SendMessage(7, stream);
    auto t1 = Clock::now();
    if (ok) ok = raw.Exchange(stream.Memory(), stream.Size());
    auto t2 = Clock::now();
    endpoints += t1 - t0;
    socket += t2 - t1;
  }
  if (!ok) state.SkipWithError("the raw server cannot be reached");
  const double n = static_cast<double>(state.iterations());
  state.counters["endpoints_us"] = std::chrono::duration<double, std::micro>(endpoints).count() / n;
  state.counters["raw_us"] = std::chrono::duration<double, std::micro>(socket).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(endpoints).count() / std::chrono::duration<double>(socket).count();
}

// Keeps the interleaved figures of each size for the summary: the median
// when the run has repetitions, else the one run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      std::string name = run.run_name.str();
      if (name.rfind("BM_Interleaved/", 0) != 0) continue;
      std::int64_t size = std::stoll(name.substr(name.find('/') + 1));
      if (!median && FFromMedian[size]) continue;
      FFromMedian[size] = FFromMedian[size] || median;
      FFigures[size] = {run.counters.at("endpoints_us").value, run.counters.at("raw_us").value,
                        run.counters.at("ratio").value};
    }
  }

  void Summarize() const {
    std::printf("\nRound trip, endpoints against a raw socket, measured in turn:\n");
    std::printf("%-12s %14s %14s %8s %8s\n", "size", "endpoints", "raw socket", "ratio", "target");
    for (const auto& [size, f] : FFigures) {
      const double target = size >= (64 << 20) ? 1.2 : 1.3;
      std::printf("%-12lld %11.1f us %11.1f us %8.2f %8.1f%s\n", static_cast<long long>(size), f.endpoints, f.raw,
                  f.ratio, target, f.ratio <= target ? "" : "  over target");
    }
  }

 private:
  struct Figures {
    double endpoints, raw, ratio;
  };
  std::map<std::int64_t, Figures> FFigures;
  std::map<std::int64_t, bool> FFromMedian;
};

}  // namespace

int main(int argc, char** argv) {
  // A runtime directory of its own, so that nothing else meets the server.
  char dirTemplate[] = "/tmp/channel-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  gServerID = "channel-bench";
  gRawPath = dir + "/raw.sock";

  pid_t endpointServer = fork();
  if (endpointServer == 0) RunEndpointServer(argc, argv);
  pid_t rawServer = fork();
  if (rawServer == 0) RunRawServer();

  TSimpleIPCClient probe(nullptr);
  probe.SetServerID(gServerID);
  for (int i = 0; i < 500 && (!probe.ServerRunning() || access(gRawPath.c_str(), F_OK) != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  for (std::int64_t size : kSizes) {
    const bool big = size >= (1 << 20);
    auto unit = big ? benchmark::kMillisecond : benchmark::kMicrosecond;
    const double minTime = big ? 2.0 : 0.5;  // a few dozen rounds of the big one too
    benchmark::RegisterBenchmark("BM_Endpoints", BM_Endpoints)->Arg(size)->UseRealTime()->Unit(unit)->MinTime(minTime);
    benchmark::RegisterBenchmark("BM_RawSocket", BM_RawSocket)->Arg(size)->UseRealTime()->Unit(unit)->MinTime(minTime);
    benchmark::RegisterBenchmark("BM_Interleaved", BM_Interleaved)
        ->Arg(size)
        ->UseRealTime()
        ->Unit(unit)
        ->MinTime(minTime);
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarize();

  kill(endpointServer, SIGKILL);
  kill(rawServer, SIGKILL);
  waitpid(endpointServer, nullptr, 0);
  waitpid(rawServer, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
