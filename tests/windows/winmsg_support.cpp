/*
 * Runs peer processes and gives the tests their shared data. A child's output goes to a temporary
 * file, which is read afresh whenever a test asks for it. Waits for a child go through PumpUntil,
 * which keeps taking this thread's messages, so a peer that sends to a window of the waiting
 * thread gets its answer instead of blocking both sides.
 */
#include "tests/windows/winmsg_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tests/common/time_scale.h"

namespace winmsgtest {

namespace {

// An empty argument becomes a pair of quotes, since otherwise it would vanish from the command
// line.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted(1, '"');
  quoted += arg;
  quoted += '"';
  return quoted;
}

// Waits for the handles or a message, then takes every message there is.
void PumpOnce(DWORD count, const HANDLE* handles, DWORD ms) {
  MsgWaitForMultipleObjects(count, handles, FALSE, ms, QS_ALLINPUT);
  MSG msg;
  // PeekMessageA also delivers messages that other threads have sent to this thread's windows,
  // even when it finds nothing posted and returns false.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

PeerProcess::PeerProcess(const std::string& exe, const std::vector<std::string>& args, bool suspended) {
  std::string line = Quoted(exe);
  for (const std::string& arg : args) {
    line += ' ';
    line += Quoted(arg);
  }
  Launch(exe, std::move(line), suspended);
}

PeerProcess::PeerProcess(const std::string& exe, const CommandLine& line) {
  Launch(exe, Quoted(exe) + " " + line.parameters, false);
}

void PeerProcess::Launch(const std::string& exe, std::string line, bool suspended) {
  char dir[MAX_PATH], file[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "wmt", 0, file)) {
    std::fprintf(stderr, "no temporary file for a peer's output\n");
    return;
  }
  FOutPath = file;
  // TRUE makes the handle inheritable; the child gets it only because CreateProcessA is also told
  // to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  // One handle for both streams means one file position, so errors and output follow each other
  // rather than overwrite.
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                     nullptr, &startup, &info)) {
    FProcess = info.hProcess;
    FThread = info.hThread;
    FPid = info.dwProcessId;
  } else {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", exe.c_str(), GetLastError());
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

PeerProcess::~PeerProcess() {
  // Must come before the handles are closed, and ends the child's hold on the output file before
  // that is deleted.
  Kill();
  if (FThread) CloseHandle(FThread);
  if (FProcess) CloseHandle(FProcess);
  if (!FOutPath.empty()) DeleteFileA(FOutPath.c_str());
}

void PeerProcess::Resume() {
  if (FThread) ResumeThread(FThread);
}

bool PeerProcess::Running() const { return FProcess && WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT; }

void PeerProcess::Kill() {
  if (!Running()) return;
  TerminateProcess(FProcess, 9);
  // TerminateProcess only starts the ending; the wait lets it finish.
  WaitForSingleObject(FProcess, 30000);
}

// Gives nothing when no process was started or the time runs out; a timeout leaves the child
// running.
std::optional<unsigned long> PeerProcess::Wait(unsigned long timeoutMs) {
  if (!FProcess) return std::nullopt;
  HANDLE process = FProcess;
  if (!PumpUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeoutMs)) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(FProcess, &code);
  return code;
}

std::string PeerProcess::Output() const {
  std::string text;
  HANDLE in = CreateFileA(FOutPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(in);
  // Drops the carriage returns of text-mode output, so tests can compare lines ending in a bare
  // newline.
  std::erase(text, '\r');
  return text;
}

bool PeerProcess::WaitForOutput(const std::string& text, unsigned long timeoutMs) {
  return PumpUntil([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
}

bool PumpUntil(const std::function<bool()>& pred, unsigned long timeoutMs) {
  timeoutMs *= static_cast<unsigned long>(testing_support::TimeScale());
  const DWORD start = GetTickCount();
  while (!pred()) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
    // last look at pred catches a change during the final pump.
    if (GetTickCount() - start > timeoutMs) return pred();
    // At most 10 ms, because pred may turn true without a message, as when a child writes output.
    PumpOnce(0, nullptr, 10);
  }
  return true;
}

// Unlike PumpUntil, takes the time as given; a caller scales it.
void PumpFor(unsigned long ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) PumpOnce(0, nullptr, 10);
}

std::string BesideThisProgram(const std::string& fileName) {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir = path;
  // Keeps the separator; with none found, npos + 1 is 0 and the bare file name remains.
  return dir.substr(0, dir.find_last_of("\\/") + 1) + fileName;
}

// Depends on n and the index alone, so two processes can compare contents by size and hash. Byte
// 256 is 1 (1792 + 1, low byte), where i * 7 alone would repeat byte 0.
std::string PatternBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // 251 is prime: the pattern does not repeat at any power of two.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

const std::vector<NamePair>& DistinctNamePairs() {
  using namespace std::string_literals;
  // The s suffix in the last pair keeps the bytes after the NUL; as plain literals both names
  // would end there and be equal.
  static const std::vector<NamePair> pairs{
      {"AsciiCase", "Org.Example", "org.example"},
      // U+00C4 and U+00E4; U+0416 and U+0436
      {"LatinCase", "org.example.\xc3\x84", "org.example.\xc3\xa4"},
      {"CyrillicCase", "org.example.\xd0\x96", "org.example.\xd0\xb6"},
      // U+4E2D U+6587, and U+4E2D with the first two of the three bytes of
      // U+6587: half a double-byte character in code page 932
      {"HanAndHalfOfIt", "org.example.\xe4\xb8\xad\xe6\x96\x87", "org.example.\xe4\xb8\xad\xe6\x96"},
      // no UTF-8: Latin-1's upper and lower case A with diaeresis
      {"InvalidBytesCase", "org.example.\xc4", "org.example.\xe4"},
      {"AfterANul", "org.example\0a"s, "org.example\0b"s},
  };
  return pairs;
}

// Hexadecimal carries NULs and invalid UTF-8 through the command line: the bytes 61 00 62 travel
// as hex:610062.
std::string PeerId(const std::string& id) { return "hex:" + HexEncode(id); }

unsigned CodePageToRunUnder() {
  char value[16] = "";
  const DWORD length = GetEnvironmentVariableA("UI_TEST_CODEPAGE", value, sizeof value);
  // A value too long for the buffer returns the size needed, which fails the second test; like an
  // unset variable, it gives 0.
  return length > 0 && length < sizeof value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0;
}

}  // namespace winmsgtest
