/*
 * Carries out the guard tests' peer and scope on Windows, handing most calls on to the winmsgtest
 * support. A Peer owns one PeerProcess, time-outs go on as plain millisecond counts, and
 * ServeUntil waits in PumpUntil. Freezing is not offered here: Freeze answers false and Thaw does
 * nothing. A Scope owns one temporary directory, made when it starts and removed when it ends.
 */
#include <windows.h>

#include <filesystem>
#include <random>

#include "runtime/platformtext.h"
#include "tests/guard/peer_process.h"
#include "tests/windows/winmsg_support.h"

namespace guardtest {

struct Peer::State {
  std::unique_ptr<winmsgtest::PeerProcess> process;
};

Peer::Peer(const std::string& program, const std::vector<std::string>& args) : FState(std::make_unique<State>()) {
  FState->process = std::make_unique<winmsgtest::PeerProcess>(winmsgtest::BesideThisProgram(program + ".exe"), args);
}

Peer::~Peer() = default;

bool Peer::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return FState->process->WaitForOutput(text, static_cast<unsigned long>(timeout.count()));
}

std::optional<int> Peer::Wait(std::chrono::milliseconds timeout) {
  std::optional<unsigned long> code = FState->process->Wait(static_cast<unsigned long>(timeout.count()));
  if (!code) return std::nullopt;
  // Windows exit codes are unsigned: a program that returned -1 shows as 4294967295, and the cast
  // gives -1 back.
  return static_cast<int>(*code);
}

bool Peer::Running() { return FState->process->Running(); }
// The peer's standard output and error share one file here.
std::string Peer::Output() const { return FState->process->Output(); }
std::string Peer::Errors() const { return {}; }
void Peer::Kill() { FState->process->Kill(); }
bool Peer::Freeze() { return false; }
void Peer::Thaw() {}

bool HelperExists(const std::string& program) {
  return std::filesystem::exists(winmsgtest::BesideThisProgram(program + ".exe"));
}

// The peer runs under this process's code page.
std::string AsThePeerHasIt(const std::string& bytes) { return runtime::Utf8FromPlatformText(bytes); }

struct Scope::State {
  std::string work;
};

// Server names are the session's; each test's identifier is its own.
Scope::Scope() : FState(std::make_unique<State>()) {
  std::random_device random;
  // Two random numbers in the name keep test processes that run at once out of each other's
  // directory.
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("guardtest-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(work);
  FState->work = work.string();
  SetEnvironmentVariableA("DESKTOP_STARTUP_ID", nullptr);
  SetEnvironmentVariableA("XDG_ACTIVATION_TOKEN", nullptr);
}

Scope::~Scope() {
  // With an error code remove_all reports failure instead of throwing, which in a destructor would
  // end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(FState->work, ignored);
}

const std::string& Scope::WorkDir() const { return FState->work; }

bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return winmsgtest::PumpUntil(pred, static_cast<unsigned long>(timeout.count()));
}

}  // namespace guardtest
