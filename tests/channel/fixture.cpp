/*
 * Runs the channel tests' event loop by hand, starts helper processes and speaks raw bytes to
 * server sockets. Each test gets a temporary runtime directory in its environment, while one event
 * loop serves the whole process. The timed waits on the fixture go through Pump, which alternates
 * loop turns with a condition check, so a server living in the test process can answer while the
 * test waits. The free functions at the end read /proc and cut a peer's printed lines into fields.
 */
#include "tests/channel/fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "channel/messagetexts.h"
#include "runtime/apptitle.h"
#include "runtime/cmdline.h"
#include "runtime/eventloop.h"
#include "runtime/pollloop_unix.h"

namespace channeltest {
namespace {

std::string gTitle;

// The process's one loop, made by the first test and kept for the rest, as
// a program keeps its loop for as long as it runs. With it the soft limit
// of open files goes up to the hard one, as a program's start does
// (gui/platform_unix.cpp): the tests' own peers need more than 1,024.
runtime::EventLoop& ProcessLoop() {
  struct Loop {
    Loop() : backEnd(loop) {
      rlimit limit{};
      if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      loop.HandOver(backEnd);
    }
    // Must stay declared before backEnd: members are built in declaration order, and backEnd's
    // constructor is given this loop.
    runtime::EventLoop loop;
    runtime::PollLoop backEnd;
  };
  // Never deleted, so no destructor runs at exit while other static objects are going away.
  static Loop* process = new Loop;
  return process->loop;
}

}  // namespace

void ProcessMessages() {
  try {
    ProcessLoop().Pump(runtime::PumpMode::DontWait);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", runtime::ApplicationTitle().c_str(), e.what());
  }
}

void SetApplicationTitle(const std::string& title) { gTitle = title; }

void ChannelTest::SetUp() {
  runtime::InitCommandLine(0, nullptr);  // the program path, for the application title
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  FTemp = std::make_unique<TempDir>();
  FRuntimeDir = FTemp->Path() + "/run";
  // A failed assertion returns from SetUp here, before the environment points at a directory that
  // does not exist.
  ASSERT_EQ(mkdir(FRuntimeDir.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", FRuntimeDir.c_str(), 1);
  runtime::SetCurrentEventLoop(&ProcessLoop());
  SetApplicationTitle("");
  // The lambda reads gTitle when it is called, so a test may change the title after SetUp.
  runtime::SetApplicationTitleFunction([] { return gTitle; });
  DefaultIPCServerClass = nullptr;
  DefaultIPCClientClass = nullptr;
  ResetResourceStrings();
}

void ChannelTest::TearDown() {
  DefaultIPCServerClass = nullptr;
  DefaultIPCClientClass = nullptr;
  ResetResourceStrings();
  FTemp.reset();
}

// The loop turns once and pred is tested before the clock is looked at, so even a zero timeout
// gives one turn and one check. pred runs about once a millisecond and may have side effects, as
// in PumpUntilExit.
bool ChannelTest::Pump(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ProcessMessages();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void ChannelTest::PumpFor(std::chrono::milliseconds duration) {
  Pump([] { return false; }, duration);
}

bool ChannelTest::PumpUntilOutput(ChildProcess& child, const std::string& text, std::chrono::milliseconds timeout) {
  return Pump([&] { return child.Stdout().find(text) != std::string::npos; }, timeout);
}

int ChannelTest::PumpUntilExit(ChildProcess& child, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  // A zero wait only polls the child, leaving this thread free to run the loop. The code is kept
  // from the poll that saw the exit; on time-out it stays empty and the caller gets -1.
  Pump([&] { return (code = child.Wait(std::chrono::milliseconds(0))).has_value(); }, timeout);
  return code ? *code : -1;
}

std::string ChannelTest::PeerProgram() { return testing_support::HelpersDir() + "/channel_peer"; }

std::unique_ptr<ChildProcess> ChannelTest::StartPeer(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env, ChildProcess::Group group) {
  return std::make_unique<ChildProcess>(PeerProgram(), args, env, group);
}

std::unique_ptr<ChildProcess> ChannelTest::StartServerPeer(const std::vector<std::string>& args,
                                                           ChildProcess::Group group) {
  std::vector<std::string> all{"server"};
  all.insert(all.end(), args.begin(), args.end());
  auto peer = StartPeer(all, {}, group);
  // A failed expectation does not stop the function, so the caller gets the peer even when it
  // never became ready.
  EXPECT_TRUE(peer->WaitForOutput("ready ")) << peer->Stdout() << peer->Stderr();
  return peer;
}

std::string ChannelTest::WriteFile(const std::string& name, const std::string& bytes) {
  std::string path = FTemp->Path() + "/" + name;
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

RawPeer::RawPeer(const std::string& socketPath) {
  FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds keeps the final zero from the initialisation; a
  // longer path is cut.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << socketPath << ": " << std::strerror(errno);
}

RawPeer::~RawPeer() { Close(); }

void RawPeer::Close() {
  if (FFd >= 0) close(FFd);
  // Makes a second Close harmless, such as the destructor's after a test has closed the peer
  // itself.
  FFd = -1;
}

void RawPeer::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
    else
      ProcessMessages();
  }
  EXPECT_EQ(sent, bytes.size());
}

const RawPeer::Reply& RawPeer::Check() {
  // Acknowledgements add up over calls. After Close the loop is skipped and the last known reply
  // is returned.
  while (FFd >= 0 && !FReply.closed) {
    char byte;
    ssize_t n = recv(FFd, &byte, 1, MSG_DONTWAIT);
    if (n == 1) {
      EXPECT_EQ(byte, 0x06) << "the server answers a message with one acknowledgement byte";
      ++FReply.acks;
    } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      FReply.closed = true;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    }
  }
  return FReply;
}

// The length is written as given, so a test can announce more than it sends. Type 1 and length 10
// give 01 00 00 00 0A 00 00 00 on a little-endian host.
std::string RawPeer::Header(std::int32_t type, std::uint32_t length) {
  std::string header(8, '\0');
  std::memcpy(header.data(), &type, 4);
  std::memcpy(header.data() + 4, &length, 4);
  return header;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold
  // spaces: state is field 3, utime and stime fields 14 and 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // Reads fields 3 to 13 and drops them, eleven in all, which leaves the stream at field 14.
  for (int i = 3; i < 14; ++i) fields >> field;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int OpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  // Skips "." and "..". For the calling process the count includes the descriptor opendir itself
  // holds.
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::vector<PeerMessage> PeerMessages(const std::string& output) {
  std::vector<PeerMessage> messages;
  for (const std::string& line : LinesStartingWith(output, "message ")) {
    std::istringstream in(line.substr(8));
    PeerMessage m;
    in >> m.seq;
    // "message 4 type=2 data=6869" gives seq 4, type 2 and data "6869". Keys not listed are
    // ignored, and absent ones keep their defaults.
    for (std::string field; in >> field;) {
      std::size_t eq = field.find('=');
      std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "type")
        m.type = static_cast<std::int32_t>(std::stol(value));
      else if (key == "size")
        m.size = std::stoul(value);
      else if (key == "hash")
        m.hash = value;
      else if (key == "thread")
        m.thread = value;
      else if (key == "loop")
        m.loop = value;
      else if (key == "data")
        m.data = value;
    }
    messages.push_back(m);
  }
  return messages;
}

}  // namespace channeltest
