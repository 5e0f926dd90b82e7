// The reply tests' platform on Linux: the shared channel fixture, whose
// set-up gives each test a private runtime directory, and whose loop the
// server is served from.
#include <atomic>
#include <thread>

#include "tests/channel/fixture.h"
#include "tests/channel/reply_fixture.h"

namespace replytest {

// The shared fixture's set-up and loop, used from this one.
struct ReplyFixture::Platform : channeltest::ChannelTest {
  void TestBody() override {}
  using ChannelTest::Pump;
  using ChannelTest::SetUp;
  using ChannelTest::TearDown;
};

ReplyFixture::ReplyFixture() : FPlatform(std::make_unique<Platform>()) {}
ReplyFixture::~ReplyFixture() = default;

void ReplyFixture::SetUp() { FPlatform->SetUp(); }
void ReplyFixture::TearDown() { FPlatform->TearDown(); }

std::string ReplyFixture::Id() const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = std::string("replytest_") + info->name();
  for (char& c : id)
    if (c == '/') c = '.';
  return id;
}

bool ReplyFixture::Serve(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return FPlatform->Pump(pred, timeout);
}

void ReplyFixture::RunBeside(const std::function<void()>& action, std::chrono::milliseconds timeout) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    action();
    done = true;
  });
  EXPECT_TRUE(Serve([&] { return done.load(); }, timeout)) << "the client's thread did not end in time";
  Serve([&] { return done.load(); }, std::chrono::hours(1));
  thread.join();
}

}  // namespace replytest
