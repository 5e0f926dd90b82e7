// Who can reach a server, and where its files go: another user's processes
// find nothing and get nothing through, and no server name, however
// strange, puts a file outside the private directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "channel/ipcpath_unix.h"
#include "tests/channel/fixture.h"

namespace channeltest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kOtherUser = "uitest-other";

// Every regular file, socket and link under dir, as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), dir).string());
  return files;
}

class NameTest : public ChannelTest {};

TEST_F(NameTest, AnyServerNameStaysInsideThePrivateDirectory) {
  std::string binary;
  for (int i = 1; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    const char* what;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"slashes", "a/b/c"},
      {"parent steps", "../../../../escaped"},
      {"dot dot", ".."},
      {"an absolute path", "/tmp/escaped"},
      {"a hidden-file name", ".hidden"},
      {"every byte but NUL", binary},
      {"4000 characters", std::string(4000, 'n')},
      {"4000 characters of parent steps",
       [] {
         std::string s;
         while (s.size() < 4000) s += "../";
         return s;
       }()},
      {"empty after the desktop", "_"},
  };
  // The runtime directory sits deep enough that a name joined to it as a
  // path would land elsewhere in this test's own directory, where it shows.
  const std::string runtime = Root() + "/a/b/c/run";
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string privateDir = runtime + "/simpleipc";

  for (const Case& c : cases) {
    TSimpleIPCServer server(nullptr);
    server.SetServerID(c.id);
    server.SetGlobal(true);
    ASSERT_NO_THROW(server.StartServer()) << c.what;
    TSimpleIPCClient client(nullptr);
    client.SetServerID(c.id);
    EXPECT_TRUE(client.ServerRunning()) << c.what;
    std::string near = c.id;
    near.back() = near.back() == 'x' ? 'y' : 'x';
    client.SetServerID(near);
    EXPECT_FALSE(client.ServerRunning()) << c.what << ": a name differing in its last byte is another server";

    std::vector<std::string> files = FilesUnder(Root());
    EXPECT_EQ(files.size(), 2u) << c.what;
    for (const std::string& file : files) {
      EXPECT_EQ(fs::path(file).parent_path().string(), "a/b/c/run/simpleipc") << c.what << ": " << file;
      std::string name = fs::path(file).filename().string();
      EXPECT_NE(name[0], '.') << c.what;
      EXPECT_LE(privateDir.size() + 1 + name.size(), channel::kMaxSocketPath) << c.what;
    }
  }
  EXPECT_TRUE(FilesUnder(Root()).empty()) << "stopped servers leave nothing behind";
}

TEST_F(NameTest, ABinaryNameWorksBetweenProcesses) {
  std::string id = "bin\x01\x7f\xff/..";
  auto peer = StartServerPeer({"hex:" + HexEncode(id)});
  TSimpleIPCClient client(nullptr);
  client.SetServerID(id);
  client.Connect();
  client.SendStringMessage(4, "through");
  std::vector<PeerMessage> messages = PeerMessages(peer->Stdout());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, HexEncode("through"));
}

TEST_F(NameTest, AnUnsafeDirectoryIsNeverUsedAndTheFailureSaysWhy) {
  // The private directory in the runtime directory, spoiled: a start fails
  // at once with the directory and the reason, and a client finds nothing.
  // (Which other places are taken in which case: path_test.)
  const std::string dir = RuntimeDir() + "/simpleipc";
  {
    TSimpleIPCServer server(nullptr);
    server.SetServerID("careful");
    server.SetGlobal(true);
    server.StartServer();
    EXPECT_EQ(channel::PrivateDirectory(), dir);
  }
  struct Spoil {
    const char* what;
    std::function<void()> apply;
    std::string reason;
  };
  std::vector<Spoil> spoils = {
      {"others may enter",
       [&] {
         fs::create_directory(dir);
         chmod(dir.c_str(), 0755);
       },
       "mode 0755 lets others in"},
      {"a link to a private directory",
       [&] {
         fs::create_directories(Root() + "/elsewhere");
         chmod((Root() + "/elsewhere").c_str(), 0700);
         fs::create_symlink(Root() + "/elsewhere", dir);
       },
       "is a symbolic link"},
      {"a file", [&] { WriteFile("run/simpleipc", "x"); }, "is not a directory"},
  };
  if (geteuid() == 0)
    spoils.push_back({"another owner",
                      [&] {
                        fs::create_directory(dir);
                        chmod(dir.c_str(), 0700);
                        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
                      },
                      "owned by user 65534"});
  for (const Spoil& spoil : spoils) {
    fs::remove_all(dir);
    spoil.apply();
    TSimpleIPCServer server(nullptr);
    server.SetServerID("careful");
    server.SetGlobal(true);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { server.StartServer(); }),
              ": Failed to create message window careful: " + dir + ": " + spoil.reason)
        << spoil.what;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << spoil.what << ": reported at once";
    TSimpleIPCClient client(nullptr);
    client.SetServerID("careful");
    EXPECT_FALSE(client.ServerRunning()) << spoil.what;
    EXPECT_EQ(ErrorOf([&] { client.Connect(); }),
              ": Server with ID careful is not active. (" + dir + ": " + spoil.reason + ")")
        << spoil.what;
    EXPECT_EQ(FilesUnder(Root()).size(), spoil.reason == "is not a directory" ? 1u : 0u)
        << spoil.what << ": nothing was created";
  }
  fs::remove_all(dir);
}

TEST_F(NameTest, AFailedStartNamesThePathAndTheSystemsReasonUnlessTheNameIsHeld) {
  const channel::ServerPaths paths = *channel::PathsFor("blocked");
  const std::string keyed = ": Failed to create message window blocked";
  struct Case {
    const char* what;
    std::function<void()> block;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"the lock file is a directory", [&] { fs::create_directory(paths.lock); }, paths.lock + ": Is a directory"},
      {"the lock file is a link", [&] { fs::create_symlink(Root() + "/nowhere", paths.lock); },
       paths.lock + ": Too many levels of symbolic links"},
      {"the socket's name is a directory with something in it",
       [&] { fs::create_directories(paths.socket + "/inside"); }, paths.socket + ": Is a directory"},
  };
  for (const Case& c : cases) {
    c.block();
    TSimpleIPCServer server(nullptr);
    server.SetServerID("blocked");
    server.SetGlobal(true);
    EXPECT_EQ(ErrorOf([&] { server.StartServer(); }), keyed + ": " + c.cause) << c.what;
    fs::remove_all(paths.socket);
    fs::remove_all(paths.lock);
  }

  // Held by a live server: the election is lost, which is no fault.
  TSimpleIPCServer holder(nullptr);
  holder.SetServerID("blocked");
  holder.SetGlobal(true);
  holder.StartServer();
  TSimpleIPCServer second(nullptr);
  second.SetServerID("blocked");
  second.SetGlobal(true);
  EXPECT_EQ(ErrorOf([&] { second.StartServer(); }), keyed);
}

// ---- another user ----

class OtherUserTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // Only root can run a process as another user here (setpriv); an
    // unprivileged user has no way to a peer of another user ID without a
    // set-user-ID helper. Without it, what the peer check protects against
    // goes untested, and the skip says so in full.
    if (geteuid() != 0)
      GTEST_SKIP() << "NOT TESTED: that the channel drops a peer of another user (the SO_PEERCRED check on both "
                      "sides) and that another user's server is never taken for ours. These tests run a peer as "
                      "the user "
                   << kOtherUser
                   << " (created when missing), which needs root: run them with "
                      "sudo ctest --preset linux -R security_test (scripts/test as root runs them too).";
    if (!getpwnam(kOtherUser)) {
      int status = -1;
      testing_support::RunCommand(
          std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kOtherUser + " 2>&1", &status);
      ASSERT_EQ(status, 0) << "cannot create the user " << kOtherUser;
    }
    passwd* pw = getpwnam(kOtherUser);
    ASSERT_NE(pw, nullptr);
    FUid = pw->pw_uid;
    FGid = pw->pw_gid;
    // The other user's side: a copy of the peer it can run, and a temp dir
    // of its own (where its private directory will be).
    FOtherSide = std::make_unique<TempDir>();
    chmod(FOtherSide->Path().c_str(), 0755);
    FOtherPeer = FOtherSide->Path() + "/channel_peer";
    fs::copy_file(PeerProgram(), FOtherPeer);
    chmod(FOtherPeer.c_str(), 0755);
    FOtherTemp = FOtherSide->Path() + "/tmp";
    fs::create_directory(FOtherTemp);
    chmod(FOtherTemp.c_str(), 01777);
  }

  // The peer, run as the other user with our runtime directory in its
  // environment: it must not take it for its own. One that the test stops
  // needs a group of its own (ChildProcess::Group says why).
  std::unique_ptr<ChildProcess> StartOtherPeer(const std::vector<std::string>& args,
                                               ChildProcess::Group group = ChildProcess::Group::Shared) {
    std::vector<std::string> all{"--reuid=" + std::to_string(FUid), "--regid=" + std::to_string(FGid), "--clear-groups",
                                 "--", FOtherPeer};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(
        "/usr/bin/setpriv", all, std::vector<std::string>{"XDG_RUNTIME_DIR=" + RuntimeDir(), "TMPDIR=" + FOtherTemp},
        group);
  }
  std::string OtherPrivateDir() const { return FOtherTemp + "/simpleipc-" + std::to_string(FUid); }

  uid_t FUid = 0;
  gid_t FGid = 0;
  std::unique_ptr<TempDir> FOtherSide;
  std::string FOtherPeer, FOtherTemp;
};

TEST_F(OtherUserTest, AnotherUserNeitherSeesNorReachesOurServer) {
  TSimpleIPCServer server(nullptr);
  server.SetServerID("mine");
  server.SetGlobal(true);
  std::vector<std::string> handled;
  server.SetOnMessage([&](runtime::TObject*) { handled.push_back(server.GetStringMessage()); });
  server.StartServer();

  auto running = StartOtherPeer({"running", "mine"});
  EXPECT_EQ(PumpUntilExit(*running), 0) << running->Stderr();
  EXPECT_EQ(running->Stdout(), "running no\n");
  auto send = StartOtherPeer({"send", "mine", "1:" + HexEncode("intrusion")});
  EXPECT_EQ(PumpUntilExit(*send), 3) << send->Stderr();
  EXPECT_EQ(send->Stdout(), "error : Server with ID mine is not active.\n");

  // The peer did run as that user, and its own server and client do meet.
  auto own = StartOtherPeer({"server", "theirs"});
  ASSERT_TRUE(PumpUntilOutput(*own, "ready ")) << own->Stdout() << own->Stderr();
  auto ownRunning = StartOtherPeer({"running", "theirs"});
  EXPECT_EQ(PumpUntilExit(*ownRunning), 0);
  EXPECT_EQ(ownRunning->Stdout(), "running yes\n");
  struct stat st {};
  ASSERT_EQ(stat(OtherPrivateDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, FUid);

  // Even with every permission on the way opened, the server drops the
  // stranger unheard; the same raw peer of our own user gets through.
  const std::string socketPath = channel::PathsFor("mine")->socket;
  for (const std::string& dir : {Root(), RuntimeDir(), RuntimeDir() + "/simpleipc"}) chmod(dir.c_str(), 0711);
  chmod(socketPath.c_str(), 0777);
  auto raw = StartOtherPeer({"raw-send", socketPath});
  EXPECT_EQ(PumpUntilExit(*raw), 0);
  EXPECT_EQ(raw->Stdout(), "closed\n");
  PumpFor(100ms);
  EXPECT_TRUE(handled.empty());
  auto ours = StartPeer({"raw-send", socketPath});
  EXPECT_EQ(PumpUntilExit(*ours), 0);
  EXPECT_EQ(ours->Stdout(), "ack\n");
  EXPECT_EQ(handled, (std::vector<std::string>{"raw"}));
}

TEST_F(OtherUserTest, AServerOfAnotherUserIsNotOursEvenInOurDirectory) {
  auto theirs = StartOtherPeer({"server", "planted"}, ChildProcess::Group::Own);
  ASSERT_TRUE(PumpUntilOutput(*theirs, "ready ")) << theirs->Stdout() << theirs->Stderr();
  std::string theirSocket;
  for (const auto& entry : fs::directory_iterator(OtherPrivateDir()))
    if (entry.path().extension() == ".sock") theirSocket = entry.path().string();
  ASSERT_FALSE(theirSocket.empty());
  // Their live socket, moved to where our client looks for "planted". Their
  // server is stopped first: running, it would notice its socket gone, bind
  // a new one at home and close the moved one.
  theirs->Kill(SIGSTOP);
  const std::string ourSocket = channel::PathsFor("planted")->socket;
  ASSERT_EQ(rename(theirSocket.c_str(), ourSocket.c_str()), 0) << strerror(errno);

  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, ourSocket.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "the socket is live";
  close(probe);

  TSimpleIPCClient client(nullptr);
  client.SetServerID("planted");
  EXPECT_FALSE(client.ServerRunning());
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }), ": Server with ID planted is not active.");
  EXPECT_TRUE(PeerMessages(theirs->Stdout()).empty());
}

}  // namespace
}  // namespace channeltest
