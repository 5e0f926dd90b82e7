// What a later start costs the instance and itself: one connection to the
// instance, which both tells that it runs and carries the request, and no
// descriptor of its own that outlives Start (the loop that would serve the
// guard is made only for a first instance).
//
// The instance here is a stand-in on a bare socket at the place the channel
// looks, so that it sees every connection a start makes: it answers each
// request with a reply and counts the connections.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "channel/ipcpath_unix.h"
#include "channel/protocol_unix.h"
#include "guard/guard.h"
#include "runtime/unique_fd_unix.h"
#include "tests/common/process.h"

namespace {

constexpr char kIdentifier[] = "LaterStartTest";

int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the directory's own
}

bool ReadAll(int fd, void* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, static_cast<char*>(data) + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A running instance of kIdentifier on a bare listening socket: answers
// every request with kReply and counts the connections it accepted.
class StandIn {
 public:
  static inline const uniqueinstance::Reply kReply{5, "taken"};

  StandIn() {
    const std::optional<channel::ServerPaths> paths =
        channel::PathsFor(std::string(uniqueinstance::kServerIdPrefix) + kIdentifier);
    if (!paths) return;
    FListener = runtime::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths->socket.c_str(), sizeof address.sun_path - 1);
    if (::bind(FListener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener.Get(), 8) != 0) {
      FListener.Reset();
      return;
    }
    FThread = std::thread([this] { Run(); });
  }
  ~StandIn() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  bool Listening() const { return FListener.Valid(); }
  int Connections() const { return FConnections; }
  int Requests() const { return FRequests; }
  // Whether every connection accepted has been closed again (the start
  // closed its end), waiting for that up to a bound that only a start
  // that keeps its connection misses.
  bool Idle() const {
    for (int i = 0; i < 1000 && FOpen != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FOpen == 0;
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListener.Get(), POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      runtime::UniqueFd connection(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      ++FOpen;
      ++FConnections;
      Serve(connection.Get());
      connection.Reset();
      --FOpen;
    }
  }

  // One conversation, asking before taking (channel/protocol_unix.h): the
  // ask frame is answered at once, each request is asked about and, on the
  // go, gets the reply; a connection closed without one (a look whether
  // the instance runs) ends it.
  void Serve(int fd) {
    for (;;) {
      unsigned char header[channel::kHeaderSize];
      if (!ReadAll(fd, header, sizeof header)) return;
      std::int32_t type;
      std::uint32_t length;
      std::memcpy(&type, header, channel::kTypeSize);
      std::memcpy(&length, header + channel::kTypeSize, channel::kLengthSize);
      std::string data(length, '\0');
      if (!ReadAll(fd, data.data(), length)) return;
      if (type == channel::kAskFirstMessage) {
        if (::send(fd, &channel::kWillAskByte, 1, MSG_NOSIGNAL) != 1) return;
        continue;
      }
      unsigned char go[channel::kHeaderSize];
      if (::send(fd, &channel::kMayTakeByte, 1, MSG_NOSIGNAL) != 1 || !ReadAll(fd, go, sizeof go)) return;
      // Any other message (the frame by which a start says it takes late
      // answers, which this stand-in does not know) is answered as a
      // request is, and not counted.
      if (type == uniqueinstance::kRequestMessage) ++FRequests;
      const std::string reply = uniqueinstance::EncodeReply(kReply);
      const auto replyLength = static_cast<std::uint32_t>(reply.size());
      std::string answer(1, static_cast<char>(channel::kReplyByte));
      answer.append(reinterpret_cast<const char*>(&type), channel::kTypeSize);
      answer.append(reinterpret_cast<const char*>(&replyLength), channel::kLengthSize);
      answer += reply;
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    }
  }

  runtime::UniqueFd FListener;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::atomic<int> FOpen{0};
  std::atomic<int> FRequests{0};
};

class GuardLaterStartTest : public testing::Test {
 protected:
  void SetUp() override {
    chmod(FRuntime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", FRuntime.Path().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }

  testing_support::TempDir FRuntime;
};

TEST_F(GuardLaterStartTest, ConnectsToTheRunningInstanceOnceAndKeepsNoDescriptor) {
  StandIn instance;
  ASSERT_TRUE(instance.Listening());
  const int before = OpenDescriptors();
  ASSERT_GE(before, 0);
  {
    uniqueinstance::Guard guard(kIdentifier, [](const uniqueinstance::Request&) { return uniqueinstance::Reply{}; });
    uniqueinstance::Request request;
    request.arguments = {"alpha", "beta"};
    const uniqueinstance::StartResult result = guard.Start(request);
    ASSERT_EQ(result.outcome, uniqueinstance::Outcome::Delivered) << result.error;
    EXPECT_TRUE(result.replied);
    EXPECT_EQ(result.reply.status, StandIn::kReply.status);
    EXPECT_EQ(result.reply.text, StandIn::kReply.text);
    EXPECT_FALSE(guard.Serving());
    ASSERT_TRUE(instance.Idle()) << "the start kept its connection";
    EXPECT_EQ(OpenDescriptors(), before) << "a later start keeps descriptors it never serves on";
  }
  EXPECT_EQ(instance.Requests(), 1);
  EXPECT_EQ(instance.Connections(), 1) << "the look whether the instance runs is a connection of its own";
}

// A first instance still gets its descriptor, the same each time asked,
// also when the program asks before Start.
TEST_F(GuardLaterStartTest, AFirstInstanceHasItsDescriptorWhenAskedBeforeStart) {
  uniqueinstance::Guard guard(kIdentifier, [](const uniqueinstance::Request&) { return uniqueinstance::Reply{}; });
  const int early = guard.Fd();
  ASSERT_GE(early, 0);
  ASSERT_EQ(guard.Start({}).outcome, uniqueinstance::Outcome::First);
  EXPECT_EQ(guard.Fd(), early);
  guard.Stop();
}

}  // namespace
