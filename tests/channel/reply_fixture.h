// What the reply tests need of their platform, so that one table of cases
// runs on the Unix transport and on the message-window transport: a server
// ID of the test's own, the server's thread kept serving, and a client on a
// thread of its own. On Linux this is the shared channel fixture
// (fixture.h: a private runtime directory and the process's loop); on
// Windows the message-window tests' support (tests/windows/winmsg_support.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace replytest {

class ReplyFixture : public ::testing::Test {
 protected:
  ReplyFixture();
  ~ReplyFixture() override;
  void SetUp() override;
  void TearDown() override;

  // A server ID that no other test and no other run uses.
  std::string Id() const;
  // Keeps this thread serving (its loop, its windows' messages) until pred
  // holds; false on time-out.
  bool Serve(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Runs action on a thread of its own while this thread serves, until the
  // action has ended. A client made, used and destroyed inside the action
  // lives on that thread only, as a window must. Fails the test when the
  // action takes longer than timeout (it is still waited for: its sends
  // are bounded).
  void RunBeside(const std::function<void()>& action, std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  struct Platform;
  std::unique_ptr<Platform> FPlatform;
};

}  // namespace replytest
