// The reply tests' platform on Windows: the message-window tests' pumping
// (this thread takes the messages sent to its server window) and a client
// thread made with CreateThread (the tool chain's win32 thread model has no
// std::thread).
#include <windows.h>

#include <atomic>

#include "channel/messagetexts.h"
#include "channel/simpleipc.h"
#include "tests/channel/reply_fixture.h"
#include "tests/windows/winmsg_support.h"

namespace replytest {

struct ReplyFixture::Platform {};

ReplyFixture::ReplyFixture() = default;
ReplyFixture::~ReplyFixture() = default;

void ReplyFixture::SetUp() {
  DefaultIPCServerClass = nullptr;
  DefaultIPCClientClass = nullptr;
  ResetResourceStrings();
}

void ReplyFixture::TearDown() { ResetResourceStrings(); }

std::string ReplyFixture::Id() const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '.';
  return "replytest_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

bool ReplyFixture::Serve(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return winmsgtest::PumpUntil(pred, static_cast<unsigned long>(timeout.count()));
}

namespace {

struct Beside {
  const std::function<void()>* action;
  std::atomic<bool> done{false};
};

DWORD WINAPI RunAction(void* parameter) {
  auto* beside = static_cast<Beside*>(parameter);
  (*beside->action)();
  beside->done = true;
  return 0;
}

}  // namespace

void ReplyFixture::RunBeside(const std::function<void()>& action, std::chrono::milliseconds timeout) {
  Beside beside;
  beside.action = &action;
  HANDLE thread = CreateThread(nullptr, 0, RunAction, &beside, 0, nullptr);
  ASSERT_TRUE(thread != nullptr);
  EXPECT_TRUE(Serve([&] { return beside.done.load(); }, timeout)) << "the client's thread did not end in time";
  Serve([&] { return beside.done.load(); }, std::chrono::hours(1));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace replytest
