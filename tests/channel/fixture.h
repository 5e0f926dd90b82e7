// What every channel test needs: a private runtime directory of its own (so
// no two tests, and no test and a user's real programs, ever meet), an
// application object whose loop the test pumps, and the peer process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/simpleipc.h"
#include "gui/forms.h"
#include "tests/support/hex.h"
#include "tests/support/ipc_error.h"
#include "tests/support/process.h"

namespace channeltest {

using testing_support::ChildProcess;
using testing_support::ErrorOf;
using testing_support::Fnv1aHex;
using testing_support::Hex;
using testing_support::TempDir;

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the application's loop until pred holds; false on time-out.
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the loop for a while, for things that must not happen.
  void PumpFor(std::chrono::milliseconds duration);
  bool PumpUntilOutput(ChildProcess& child, const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the loop until the child has ended; its exit code.
  int PumpUntilExit(ChildProcess& child, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  static std::string PeerProgram();
  std::unique_ptr<ChildProcess> StartPeer(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {});
  // A peer server that has reported "ready"; fails the test otherwise.
  std::unique_ptr<ChildProcess> StartServerPeer(const std::vector<std::string>& args);

  std::string WriteFile(const std::string& name, const std::string& bytes);
  const std::string& Root() const { return FTemp->Path(); }
  const std::string& RuntimeDir() const { return FRuntimeDir; }

 private:
  std::unique_ptr<TempDir> FTemp;
  std::string FRuntimeDir;
};

// Every byte value once, 0 to 255.
std::string AllByteValues();
// The lines of text that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);
// A server's "message" line of channel_peer, cut into its fields.
struct PeerMessage {
  int seq = 0;
  std::int32_t type = 0;
  std::size_t size = 0;
  std::string hash, thread, loop, data;
};
std::vector<PeerMessage> PeerMessages(const std::string& output);

}  // namespace channeltest
