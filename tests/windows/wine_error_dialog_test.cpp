// Start-up failures on Windows as a user meets them: the GUI tests' probe
// under Wine shows the error in a message box captioned with the
// application's title, and ends as it does on Linux once the box is
// dismissed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HexDecode;
using wine_support::Field;
using wine_support::Limit;
using wine_support::WineSession;
using Lines = std::vector<std::string>;

struct FailureCase {
  const char* mode;
  std::string message;
  int exitCode;
  std::string output;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.mode; }
};

class StartUpErrorTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    WineSession& wine = WineSession::Get();
    if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
    ASSERT_EQ(wine.SetupError(), "");
  }
};

TEST_P(StartUpErrorTest, ShowsAMessageBoxCaptionedWithTheTitle) {
  WineSession& wine = WineSession::Get();
  auto probe = wine.Start(wine.Helper("gui_probe"), {GetParam().mode});
  // "#32770" is the system's dialog class, which MessageBoxA uses.
  int code = -1;
  Lines output = wine.Client({"find", "#32770", "gui_probe", "texts", "Static"}, &code);
  std::string lines;
  for (const std::string& line : output) lines += line + "\n";
  ASSERT_EQ(code, 0) << lines << probe->Stderr();
  EXPECT_EQ(HexDecode(Field(output, "text")), GetParam().message) << lines;
  EXPECT_TRUE(probe->Running()) << "the message box waits for the user";
  output = wine.Client({"find", "#32770", "gui_probe", "click", "OK"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(probe->Wait(Limit(30s)), GetParam().exitCode);
  std::string stdoutText = probe->Stdout();
  std::erase(stdoutText, '\r');
  EXPECT_EQ(stdoutText, GetParam().output);
  EXPECT_THAT(probe->Stderr(), ::testing::HasSubstr("gui_probe: " + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Wine, StartUpErrorTest,
                         ::testing::Values(
                             // The form's construction is abandoned; the error leaves start-up.
                             FailureCase{"load-error", "recorder second refuses to load", 1, ""},
                             // An error in OnCreate is shown, then start-up goes on.
                             FailureCase{"create-error", "FormCreate failed", 0, "created, main form set\n"}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
