// Support for the message-window transport's Windows tests and their peer:
// child processes started with an exact command line and their output in a
// file, waits that keep this thread taking the messages sent to its windows
// (a server in this process must answer while it waits), and the bytes that
// test and peer agree on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/text.h"

namespace winmsgtest {

using testing_support::Fnv1aHex;
using testing_support::HexDecode;
using testing_support::HexEncode;

class PeerProcess {
 public:
  // Starts exe with these parameters (quoted where they hold blanks), its
  // standard output and error going to a temporary file. A suspended start
  // runs nothing until Resume.
  PeerProcess(const std::string& exe, const std::vector<std::string>& args, bool suspended = false);
  // Starts exe with exactly this text after its quoted name on its command
  // line.
  struct CommandLine {
    std::string parameters;
  };
  PeerProcess(const std::string& exe, const CommandLine& line);
  ~PeerProcess();  // ends the process if it still runs; removes the file
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  unsigned long Pid() const { return FPid; }
  void Resume();
  bool Running() const;
  void Kill();
  // Waits, taking messages, until the process ends: its exit code, or
  // nothing on time-out.
  std::optional<unsigned long> Wait(unsigned long timeoutMs = 30000);
  // What it printed so far, carriage returns removed.
  std::string Output() const;
  // Waits, taking messages, until its output holds text.
  bool WaitForOutput(const std::string& text, unsigned long timeoutMs = 30000);

 private:
  void Launch(const std::string& exe, std::string line, bool suspended);

  void* FProcess = nullptr;
  void* FThread = nullptr;
  unsigned long FPid = 0;
  std::string FOutPath;
};

// Takes this thread's messages until pred holds or timeoutMs pass (times
// UI_TEST_TIME_SCALE where that is set; tests/common/time_scale.h).
bool PumpUntil(const std::function<bool()>& pred, unsigned long timeoutMs = 30000);
// Takes this thread's messages for a while.
void PumpFor(unsigned long ms);

// A program beside the running one (winmsg_peer.exe).
std::string BesideThisProgram(const std::string& fileName);

// n bytes of a fixed pattern that runs through every byte value.
std::string PatternBytes(std::size_t n);

// Names that must not meet, each of which meets its exact twin: they
// differ only where a look-up by ANSI title ignores or loses something
// (case, in ASCII and beyond; bytes that are no UTF-8, half a character;
// what follows a NUL). Each is a suffix to a test's own name.
struct NamePair {
  const char* name;
  std::string a, b;
  friend void PrintTo(const NamePair& p, std::ostream* os) { *os << p.name; }
};
const std::vector<NamePair>& DistinctNamePairs();
// A server ID as winmsg_peer takes any bytes: hex:HEX.
std::string PeerId(const std::string& id);
// The ANSI code page this process must run under, where its driver chose
// one (the environment variable UI_TEST_CODEPAGE, set by
// wine_support::CodePageEnvironment); else 0.
unsigned CodePageToRunUnder();

}  // namespace winmsgtest
