#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/eventloop.h"
#include "runtime/pollloop_unix.h"
#include "tests/common/process.h"
#include "tests/guard/peer_process.h"

namespace guardtest {

using testing_support::ChildProcess;
using testing_support::TempDir;

struct Peer::State {
  std::unique_ptr<ChildProcess> child;
};

Peer::Peer(const std::string& program, const std::vector<std::string>& args) : FState(std::make_unique<State>()) {
  // Any peer may be frozen, and a stopped process must be in a group of its
  // own (ChildProcess::Group says why); no test signals the peers as a group.
  FState->child = std::make_unique<ChildProcess>(testing_support::HelpersDir() + "/" + program, args,
                                                 std::vector<std::string>{}, ChildProcess::Group::Own);
}

Peer::~Peer() {
  if (FState->child->Running()) Thaw();
}

bool Peer::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return FState->child->WaitForOutput(text, timeout);
}
std::optional<int> Peer::Wait(std::chrono::milliseconds timeout) { return FState->child->Wait(timeout); }
bool Peer::Running() { return FState->child->Running(); }
std::string Peer::Output() const { return FState->child->Stdout(); }
std::string Peer::Errors() const { return FState->child->Stderr(); }
void Peer::Kill() { FState->child->Kill(SIGKILL); }
bool Peer::Freeze() {
  FState->child->Kill(SIGSTOP);
  return true;
}
void Peer::Thaw() { FState->child->Kill(SIGCONT); }

bool HelperExists(const std::string& program) {
  return std::filesystem::exists(testing_support::HelpersDir() + "/" + program);
}

std::string AsThePeerHasIt(const std::string& bytes) { return bytes; }

namespace {

// The process's one loop, kept from the first test on, as a program keeps
// its loop for as long as it runs.
runtime::EventLoop& ProcessLoop() {
  struct Loop {
    Loop() : backEnd(loop) { loop.HandOver(backEnd); }
    runtime::EventLoop loop;
    runtime::PollLoop backEnd;
  };
  static Loop* process = new Loop;
  return process->loop;
}

}  // namespace

struct Scope::State {
  TempDir runtime;
  TempDir work;
  std::string workPath;
};

Scope::Scope() : FState(std::make_unique<State>()) {
  // The peers inherit it: they meet there, and nowhere else.
  chmod(FState->runtime.Path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", FState->runtime.Path().c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DESKTOP_STARTUP_ID");
  unsetenv("XDG_ACTIVATION_TOKEN");
  FState->workPath = std::filesystem::canonical(FState->work.Path()).string();
  runtime::SetCurrentEventLoop(&ProcessLoop());
}

Scope::~Scope() { runtime::SetCurrentEventLoop(nullptr); }

const std::string& Scope::WorkDir() const { return FState->workPath; }

bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ProcessLoop().Pump(runtime::PumpMode::DontWait);
    usleep(2000);
  }
  return true;
}

}  // namespace guardtest
