// A plain Win32 adopter of the guard library under Wine
// (tests/windows/guard_adopter.cpp): its own window, its own GetMessage
// loop. A later start hands its arguments to the running instance, whose
// handler shows them and brings its window to the front, and ends with exit
// code 0 without a window. Wine does not move the X focus for a foreground
// change, so the front is what Windows programs see of it:
// GetForegroundWindow in the Wine session, as the test client reports it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HexEncode;
using wine_support::Field;
using wine_support::Fields;
using wine_support::Joined;
using wine_support::Limit;
using wine_support::WineSession;
using Lines = std::vector<std::string>;

constexpr const char* kAdopterClass = "GuardAdopterWindow";
constexpr const char* kAdopterTitle = "Guard adopter";
// The class of the client's own window, which steal-focus makes the
// foreground window: the foreground command names a foreground window
// other than the one found by its class.
constexpr const char* kClientClass = "WinTestClientWindow";

class WindowsAdopterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WineSession& wine = WineSession::Get();
    if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
    ASSERT_EQ(wine.SetupError(), "");
  }

  static WineSession& Wine() { return WineSession::Get(); }
};

struct Case {
  const char* name;
  // The first start's own arguments.
  Lines firstArguments;
  // What the client's foreground command reports after the later start:
  // "window" when the adopter's window came to the front.
  const char* foregroundAfter;
};

// The adopter's window is shown and another window (the client's) takes
// the foreground; for as long as the client waits for the adopter's window
// to come to the front, it stays behind. A later start with arguments,
// one of them empty and one with a space, ends with exit code 0 and no
// window; the adopter's Static child shows the arguments, and its window
// is the foreground window, since its handler brought it there. An adopter
// whose handler leaves its window where it is stays behind the client's:
// the foreground moves for the handler's call, not for the request or the
// change of the window's text.
TEST_F(WindowsAdopterTest, ALaterStartsArgumentsReachTheAdopterWhoseWindowComesToTheFront) {
  const Case cases[] = {
      {"brings its window to the front", {}, "window"},
      {"leaves its window behind", {"--stay-behind"}, kClientClass},
  };
  const std::string exe = Wine().Helper("guard_adopter");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = Wine().Start(exe, c.firstArguments);
    const Lines commands = {"find", kAdopterClass, kAdopterTitle, "texts", "Static",
                            // a window of the client's own takes the foreground
                            "steal-focus", "foreground",
                            // the later start
                            "start", WineSession::WindowsPath(exe), "guard_adopter.exe a \"\" \"x y\"", "wait-exit",
                            "foreground", "texts", "Static", "close"};
    int code = -1;
    const Lines output = Wine().Client(commands, &code);
    EXPECT_EQ(code, 0) << Joined(output);
    EXPECT_EQ(Field(output, "exit"), "0") << "the later start did not end with 0\n" << Joined(output);
    EXPECT_EQ(Field(output, "shown"), "0") << "the later start showed a window\n" << Joined(output);
    EXPECT_EQ(Fields(output, "text"), (Lines{HexEncode("no request"), HexEncode("arguments 3\na\n\nx y")}))
        << Joined(output);
    // "own" from steal-focus; the client's window still in front when no
    // request came; then the foreground after the request.
    EXPECT_EQ(Fields(output, "foreground"), (Lines{"own", kClientClass, c.foregroundAfter})) << Joined(output);
    EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stdout() << first->Stderr();
  }
}

}  // namespace
