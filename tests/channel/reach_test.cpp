// A running server whose files are removed, renamed or replaced under it
// (by a user's rm, or a cleaner of temporary files) puts them back at once
// and stays the one later starts reach; one whose name another server has
// taken meanwhile leaves that server's files alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "channel/ipcpath_unix.h"
#include "tests/channel/fixture.h"

namespace channeltest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ReachTest : public ChannelTest {
 protected:
  bool Reachable(const std::string& id) {
    TSimpleIPCClient client(nullptr);
    client.SetServerID(id);
    return client.ServerRunning();
  }
  // Sends text to the server of id from another process; true when the
  // send returned (the message was handled, or lost to a vanished server).
  bool SendFromPeer(const std::string& id, const std::string& text) {
    auto peer = StartPeer({"send", id, "1:" + HexEncode(text)});
    return peer->Wait(20s) == 0;
  }
  static std::vector<std::string> DataOf(ChildProcess& server) {
    std::vector<std::string> data;
    for (const PeerMessage& m : PeerMessages(server.Stdout())) data.push_back(testing_support::HexDecode(m.data));
    return data;
  }
  static std::string Quoted(const std::string& path) { return "'" + path + "'"; }
};

TEST_F(ReachTest, AServerPutsItsRemovedOrReplacedFilesBackAndStaysTheOneLaterStartsReach) {
  struct Case {
    const char* what;
    std::string command;  // run by the shell; $S is the socket, $L the lock file, $D their directory
    // rm -rf fails when the server has put a file back into the directory
    // before rm got to remove the directory itself.
    bool mayFail;
  };
  const std::vector<Case> cases = {
      {"socket removed", "rm \"$S\"", false},
      {"socket renamed", "mv \"$S\" \"$S.old\"", false},
      {"socket replaced by a plain file", "rm \"$S\" && touch \"$S\"", false},
      {"lock file removed", "rm \"$L\"", false},
      {"socket and lock file removed", "rm \"$S\" \"$L\"", false},
      {"directory removed with everything in it", "rm -rf \"$D\"", true},
      {"directory renamed", "mv \"$D\" \"$D.old\"", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "kept" + std::to_string(++n);
    auto server = StartServerPeer({id});
    ASSERT_TRUE(SendFromPeer(id, "before"));
    const channel::ServerPaths paths = *channel::PathsFor(id);
    const std::string dir = paths.socket.substr(0, paths.socket.rfind('/'));
    int status = -1;
    const auto start = Clock::now();
    testing_support::RunCommand(
        "S=" + Quoted(paths.socket) + " L=" + Quoted(paths.lock) + " D=" + Quoted(dir) + "; " + c.command, &status);
    if (!c.mayFail) {
      ASSERT_EQ(status, 0) << c.what;
    }
    const bool back = Pump([&] { return Reachable(id); }, 5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cout << c.what << ": reachable again " << took.count() << " ms after the command started\n";
    EXPECT_TRUE(back) << c.what;
    EXPECT_LT(took, 3s) << c.what;

    // The same server, and it holds its name: a second one cannot start.
    EXPECT_TRUE(SendFromPeer(id, "after")) << c.what;
    EXPECT_EQ(DataOf(*server), (std::vector<std::string>{"before", "after"})) << c.what;
    auto second = StartPeer({"server", id});
    EXPECT_EQ(second->Wait(20s), 3) << c.what << ": " << second->Stdout();
    EXPECT_TRUE(Reachable(id)) << c.what << ": the failed start left the server's files alone";
  }
}

// The directory goes while the first server is stopped, and a second server
// starts in the meantime: when the first runs again it leaves the name to
// the second, serves the connection it already had, and stopping it does
// not take the second's files along.
TEST_F(ReachTest, AServerThatLostItsNameMeanwhileLeavesItToTheNewServer) {
  auto first = StartServerPeer({"taken", "--stop-after", "1"}, ChildProcess::Group::Own);
  const channel::ServerPaths paths = *channel::PathsFor("taken");
  const std::string dir = paths.socket.substr(0, paths.socket.rfind('/'));
  RawPeer earlier(paths.socket);
  first->Kill(SIGSTOP);
  int status = -1;
  testing_support::RunCommand("rm -rf " + Quoted(dir), &status);
  ASSERT_EQ(status, 0);
  auto second = StartServerPeer({"taken"});
  first->Kill(SIGCONT);
  PumpFor(500ms);  // time for the first to notice and, wrongly, take the name back

  ASSERT_TRUE(SendFromPeer("taken", "for the new one"));
  EXPECT_EQ(DataOf(*second), (std::vector<std::string>{"for the new one"}));
  // The first still serves the connection it had, and stops after that message.
  earlier.Send(RawPeer::Message(1, "over the old connection"));
  ASSERT_TRUE(first->WaitForOutput("stopped")) << first->Stdout();
  EXPECT_EQ(DataOf(*first), (std::vector<std::string>{"over the old connection"}));

  EXPECT_TRUE(Reachable("taken")) << "the stopping first server took the new one's files along";
  ASSERT_TRUE(SendFromPeer("taken", "still there"));
  EXPECT_EQ(DataOf(*second), (std::vector<std::string>{"for the new one", "still there"}));
}

}  // namespace
}  // namespace channeltest
