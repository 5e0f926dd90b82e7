// The Windows program under Wine on the virtual X server: its listing in a
// real EDIT control, read back through WM_GETTEXT by the test client; the
// layout's window geometry; the ways to close it; keyboard navigation; and
// the command-line splitter on exact command lines made with CreateProcessA.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HexDecode;
using wine_support::EditLines;
using wine_support::Field;
using wine_support::Joined;
using wine_support::kFormClass;
using wine_support::Limit;
using wine_support::Listing;
using wine_support::WineSession;
using Lines = std::vector<std::string>;

class WindowsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WineSession& wine = WineSession::Get();
    if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
    ASSERT_EQ(wine.SetupError(), "");
  }

  static WineSession& Wine() { return WineSession::Get(); }

  // Finds the started program's window and reads the listing and geometry.
  static Lines FindAndRead(const Lines& then, Lines* output) {
    Lines commands{"find", kFormClass, "Form1", "memo", "geometry"};
    commands.insert(commands.end(), then.begin(), then.end());
    int code = -1;
    *output = Wine().Client(commands, &code);
    EXPECT_EQ(code, 0) << Joined(*output);
    return EditLines(HexDecode(Field(*output, "memo")));
  }
};

// How a user ends the program; each must end it with exit code 0.
struct CloseWay {
  const char* name;
  Lines commands;
  friend void PrintTo(const CloseWay& way, std::ostream* os) { *os << way.name; }
};

class CloseTest : public WindowsProgramTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CloseTest, ListsItsParametersAndExitsWithZero) {
  auto program = Wine().Start(Wine().Program(), {"a", "", "c"});
  Lines output;
  Lines memo = FindAndRead(GetParam().commands, &output);
  EXPECT_EQ(memo, Listing("FormCreate", {"a", "", "c"}));
  // The layout's Left/Top place the window; ClientWidth/ClientHeight size
  // its client area.
  EXPECT_EQ(Field(output, "window-pos"), "597 235 client-size 320 240");
  std::optional<int> code = program->Wait(Limit(30s));
  ASSERT_TRUE(code.has_value()) << "the program did not end after " << GetParam().name << "\n" << Joined(output);
  EXPECT_EQ(*code, 0) << program->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Wine, CloseTest,
                         ::testing::Values(CloseWay{"CloseButton", {"click", "Close"}},
                                           CloseWay{"CloseControl", {"close"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tab moves the focus from the memo (tab order 0) to the Close button (1),
// Shift+Tab back, and the space bar presses the focused button. The client
// fails when the focus does not arrive where expected.
TEST_F(WindowsProgramTest, TabMovesBetweenControlsAndSpacePressesClose) {
  auto program = Wine().Start(Wine().Program(), {"x"});
  Lines output;
  FindAndRead({"focus", "Edit", "key", "tab", "focus", "Button", "key", "shift+tab", "focus", "Edit", "key", "tab",
               "focus", "Button", "key", "space"},
              &output);
  EXPECT_EQ(Field(output, "focus Button"), "436c6f7365" /* Close */) << Joined(output);
  std::optional<int> code = program->Wait(Limit(30s));
  ASSERT_TRUE(code.has_value()) << "space on the focused Close button did not end the program\n" << Joined(output);
  EXPECT_EQ(*code, 0);
}

// The manifest in the program's resources asks for version 6 of the common
// controls: the system then loads comctl32 from the side-by-side store.
TEST_F(WindowsProgramTest, ItsManifestBringsCommonControlsVersion6) {
  auto program = Wine().Start(Wine().Program(), {});
  int code = -1;
  Lines output = Wine().Client({"find", kFormClass, "Form1", "module", "comctl32.dll", "close"}, &code);
  ASSERT_EQ(code, 0) << Joined(output);
  std::string path = Field(output, "module");
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(path, ::testing::HasSubstr("\\winsxs\\"));
  EXPECT_THAT(path, ::testing::HasSubstr("microsoft.windows.common-controls_6595b64144ccf1df_6."));
  EXPECT_EQ(program->Wait(Limit(30s)), 0);
}

// Exact command lines, as CreateProcessA passes them, and the parameters the
// program lists for them. The program name at the head is skipped; runs of
// bytes 1..32 outside quotes separate; a quote toggles quoting and is
// dropped; a pair of quotes is dropped without toggling; no backslash escapes.
struct CommandLineCase {
  const char* name;
  std::string commandLine;
  Lines params;
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.commandLine; }
};

class CommandLineTest : public WindowsProgramTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, ListsTheParametersOfTheExactCommandLine) {
  const std::string exe = WineSession::WindowsPath(Wine().Program());
  Lines output;
  int code = -1;
  output = Wine().Client(
      {"start", exe, GetParam().commandLine, "find", kFormClass, "Form1", "memo", "close", "wait-exit"}, &code);
  ASSERT_EQ(code, 0) << Joined(output);
  EXPECT_EQ(EditLines(HexDecode(Field(output, "memo"))), Listing("FormCreate", GetParam().params))
      << "command line: " << GetParam().commandLine;
  EXPECT_EQ(Field(output, "exit"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Wine, CommandLineTest,
    ::testing::Values(CommandLineCase{"NoParameters", "uniqueinstance-demo.exe", {}},
                      CommandLineCase{"QuotedProgramName", "\"C:\\Program Files\\demo.exe\" x", {"x"}},
                      CommandLineCase{"BlankRuns", "demo  a \t b\t\tc  ", {"a", "b", "c"}},
                      CommandLineCase{"ControlBytesSeparate",
                                      "demo a\x01"
                                      "b\x1f"
                                      "c",
                                      {"a", "b", "c"}},
                      CommandLineCase{"QuotedBlanks", "demo \"a b\"  c", {"a b", "c"}},
                      CommandLineCase{"QuotesInsideAWord", "demo x\"y z\"w", {"xy zw"}},
                      CommandLineCase{"BarePairIsEmpty", "demo a \"\" c", {"a", "", "c"}},
                      CommandLineCase{"PairDoesNotToggle", "demo a\"\"b \"c\"\"d e\"", {"ab", "cd e"}},
                      CommandLineCase{"UnclosedQuote", "demo \"a b", {"a b"}},
                      CommandLineCase{"NoBackslashEscape", "demo a\\\"b c\\\" d", {"a\\b c\\", "d"}},
                      CommandLineCase{"PercentAndBraces", "demo %d {x} 'q'", {"%d", "{x}", "'q'"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
