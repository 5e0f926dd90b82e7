// A first instance served from a program's own loop through Guard::Fd()
// and Dispatch(), in this process: the descriptor is readable exactly
// while the guard has work, also work that its loop has only queued (the
// channel server asks its loop to call back soon), so that a program's
// wait never sleeps on it.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "channel/simpleipc.h"
#include "guard/guard.h"
#include "guard/guardaccess.h"
#include "runtime/eventloop.h"
#include "tests/common/process.h"

namespace {

using namespace std::chrono_literals;

bool Readable(int fd, int timeoutMs = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

TEST(GuardFdTest, WorkQueuedOnTheGuardsLoopKeepsItsDescriptorReadable) {
  testing_support::TempDir runtime;
  chmod(runtime.Path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_EQ(runtime::CurrentEventLoop(), nullptr) << "no GUI class library here: the guard brings its own loop";

  bool handled = false, queuedRan = false;
  uniqueinstance::Guard* self = nullptr;
  uniqueinstance::Guard guard("FdTest", [&](const uniqueinstance::Request& request) {
    handled = true;
    // Work for later on the loop that serves the guard, as the channel
    // server asks for.
    uniqueinstance::GuardAccess::Server(*self)->ServingLoop()->CallSoon([&] { queuedRan = true; });
    return uniqueinstance::Reply{0, request.arguments.at(0)};
  });
  self = &guard;
  ASSERT_EQ(guard.Start({}).outcome, uniqueinstance::Outcome::First);
  EXPECT_EQ(runtime::CurrentEventLoop(), nullptr) << "the guard's own loop is no thread's current loop";
  ASSERT_GE(guard.Fd(), 0);
  EXPECT_FALSE(Readable(guard.Fd())) << "nothing to do yet";

  // A start on a thread of its own that keeps its connection open, so that
  // nothing else makes the descriptor readable meanwhile.
  std::atomic<bool> sent{false}, release{false};
  std::string reply;
  std::thread start([&] {
    TSimpleIPCClient client(nullptr);
    client.SetServerID(std::string(uniqueinstance::kServerIdPrefix) + "FdTest");
    client.SetSendTimeout(20000);
    client.SetActive(true);
    uniqueinstance::Request request;
    request.arguments = {"from the thread"};
    client.SendStringMessage(uniqueinstance::kRequestMessage, uniqueinstance::EncodeRequest(request));
    reply = client.ReplyData().value_or("");
    sent = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });

  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!handled && std::chrono::steady_clock::now() < end)
    if (Readable(guard.Fd(), 100)) guard.Dispatch();
  ASSERT_TRUE(handled);
  EXPECT_FALSE(queuedRan) << "queued work runs from a later turn";
  EXPECT_TRUE(Readable(guard.Fd())) << "the queued work does not show on the descriptor";
  guard.Dispatch();
  EXPECT_TRUE(queuedRan);

  while (!sent && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  release = true;
  start.join();
  uniqueinstance::Reply decoded;
  std::string why;
  ASSERT_TRUE(uniqueinstance::DecodeReply(reply, decoded, why)) << why;
  EXPECT_EQ(decoded.text, "from the thread");
}

}  // namespace
