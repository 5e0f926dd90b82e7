// What every channel test needs: a private runtime directory of its own (so
// no two tests, and no test and a user's real programs, ever meet), the
// process's event loop, which the test pumps, and the peer process. The loop
// is the run-time library's own (runtime::EventLoop on runtime::PollLoop): the
// channel needs nothing of the GUI class library.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "tests/common/ipc_error.h"
#include "tests/common/process.h"
#include "tests/common/text.h"

namespace channeltest {

using testing_support::ChildProcess;
using testing_support::ErrorOf;
using testing_support::Fnv1aHex;
using testing_support::HexEncode;
using testing_support::LinesStartingWith;
using testing_support::TempDir;

// Handles what the process's loop has pending now, without waiting. An
// error a callback raised (a message handler's) is written to stderr, as
// an application reports it, and the loop goes on.
void ProcessMessages();
// The application title that unnamed servers take; empty: the executable's.
void SetApplicationTitle(const std::string& title);

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the process's loop until pred holds; false on time-out.
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the loop for a while, for things that must not happen.
  void PumpFor(std::chrono::milliseconds duration);
  bool PumpUntilOutput(ChildProcess& child, const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the loop until the child has ended; its exit code.
  int PumpUntilExit(ChildProcess& child, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  static std::string PeerProgram();
  // A peer that the test stops (SIGSTOP) must be started in a group of its
  // own (ChildProcess::Group says why).
  std::unique_ptr<ChildProcess> StartPeer(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {},
                                          ChildProcess::Group group = ChildProcess::Group::Shared);
  // A peer server that has reported "ready"; fails the test otherwise.
  std::unique_ptr<ChildProcess> StartServerPeer(const std::vector<std::string>& args,
                                                ChildProcess::Group group = ChildProcess::Group::Shared);

  std::string WriteFile(const std::string& name, const std::string& bytes);
  const std::string& Root() const { return FTemp->Path(); }
  const std::string& RuntimeDir() const { return FRuntimeDir; }

 private:
  std::unique_ptr<TempDir> FTemp;
  std::string FRuntimeDir;
};

// A raw connection to a server's socket, to play a peer that does not follow
// the protocol, or one that follows it by hand.
class RawPeer {
 public:
  explicit RawPeer(const std::string& socketPath);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Sends without blocking, running the loop while the socket is full, as
  // a server in this process must read for the bytes to go.
  void Send(const std::string& bytes);
  void Close();
  // What the server has answered so far, taken in without waiting:
  // acknowledgement bytes, and whether it has closed the connection.
  struct Reply {
    int acks = 0;
    bool closed = false;
  };
  const Reply& Check();

  static std::string Header(std::int32_t type, std::uint32_t length);
  static std::string Message(std::int32_t type, const std::string& bytes) {
    return Header(type, static_cast<std::uint32_t>(bytes.size())) + bytes;
  }

 private:
  int FFd = -1;
  Reply FReply;
};

// What /proc tells of a process: its resident memory, the processor time
// it has used, how many descriptors it has open.
long ResidentKiB(pid_t pid);
double CpuSeconds(pid_t pid);
int OpenDescriptors(pid_t pid);

// Every byte value once, 0 to 255.
std::string AllByteValues();
// A server's "message" line of channel_peer, cut into its fields.
struct PeerMessage {
  int seq = 0;
  std::int32_t type = 0;
  std::size_t size = 0;
  std::string hash, thread, loop, data;
};
std::vector<PeerMessage> PeerMessages(const std::string& output);

}  // namespace channeltest
