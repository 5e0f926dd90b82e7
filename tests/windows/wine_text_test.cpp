// Text under Wine's code pages (1252, 1251, 932): what a start hands over
// arrives as the user typed it, whatever the code page of its process. The
// library's request is UTF-8 from the wide functions (guard_peer, a program
// without a manifest of ours, takes main's own argv); the program's
// parameters are its 8-bit text, UTF-8 under its manifest. Characters that
// no code page of these holds, a combining accent, and fullwidth quotes and
// backslashes that the code page's best fit would turn into ones that split
// or join arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::HexDecode;
using testing_support::HexEncode;
using testing_support::TempDir;
using wine_support::CodePageEnvironment;
using wine_support::EditLines;
using wine_support::Field;
using wine_support::Joined;
using wine_support::kFormClass;
using wine_support::Limit;
using wine_support::Listing;
using wine_support::WineSession;
using Lines = std::vector<std::string>;

// As a shell passes them; Wine makes the Windows command line of them,
// quoting those with spaces: "x＂ ＂y" is one argument by the Windows
// rules, and "a b＼" one, followed by "next".
const Lines kTyped = {"中文.txt", "Привет", "😀", "Ωmega", "e\u0301", "naïve", "x＂ ＂y", "a b＼", "next", ""};
// The working directory of the later start, and a variable's value.
const std::string kFolder = "Привет 中文 😀";
const std::string kValue = "Привет 中文 😀 naïve";

Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The values of a comma-separated list of hexadecimal strings.
Lines DecodedList(const std::string& hexList) {
  Lines values;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = hexList.find(',', at);
    values.push_back(HexDecode(hexList.substr(at, comma - at)));
    if (comma == std::string::npos) return values;
    at = comma + 1;
  }
}

// The value of "name=" in a line of fields parted by spaces.
std::string LineField(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

std::string RequestLine(const std::string& output) {
  const std::size_t at = output.find("request 1 ");
  if (at == std::string::npos) return {};
  return output.substr(at, output.find('\n', at) - at);
}

class WineTextTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    WineSession& wine = WineSession::Get();
    if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
    ASSERT_EQ(wine.SetupError(), "");
    FFolder = FTemp.Path() + "/" + kFolder;
    std::filesystem::create_directories(FFolder);
    FEnv = CodePageEnvironment(GetParam());
  }

  static WineSession& Wine() { return WineSession::Get(); }

  TempDir FTemp;
  std::string FFolder;
  std::vector<std::string> FEnv;
};

// The library's later start hands over its arguments, its working
// directory and an environment variable exactly: the request line of the
// first instance holds them in UTF-8.
TEST_P(WineTextTest, TheLibrarysRequestCarriesTheTextAsTyped) {
  const std::string peer = Wine().Helper("guard_peer");
  const std::string id = "TextTest" + std::to_string(GetParam());
  auto first = Wine().Start(peer, {"--id", id, "--stop-after", "1"}, FEnv, ChildProcess::Group::Own);
  ASSERT_TRUE(first->WaitForOutput("first", Limit(60s))) << first->Stdout() << first->Stderr();

  const Lines options = {"--id", id, "--env", "UI_TEXT_VALUE", "--main-args"};
  auto later = Wine().StartIn(FFolder, peer, Concat(options, kTyped), Concat(FEnv, {"UI_TEXT_VALUE=" + kValue}));
  EXPECT_EQ(later->Wait(Limit(60s)), 0) << later->Stdout() << later->Stderr();
  EXPECT_NE(later->Stdout().find("delivered replied=1"), std::string::npos) << later->Stdout();
  ASSERT_EQ(first->Wait(Limit(60s)), 0) << first->Stdout() << first->Stderr();

  const std::string line = RequestLine(first->Stdout());
  ASSERT_NE(line, "") << first->Stdout();
  EXPECT_EQ(DecodedList(LineField(line, "args")), Concat(options, kTyped)) << line;
  const std::string cwd = HexDecode(LineField(line, "cwd"));
  EXPECT_EQ(cwd, WineSession::WindowsPath(FFolder)) << HexEncode(cwd);
  EXPECT_EQ(LineField(line, "env"), "UI_TEXT_VALUE:" + HexEncode(kValue)) << line;
}

// The program lists its own parameters and a later start's as typed, in
// the window (read back as UTF-8).
TEST_P(WineTextTest, TheProgramListsTheTextAsTyped) {
  const Lines own = {"Ωmega", "中文.txt", "x＂ ＂y"};
  auto first = Wine().Start(Wine().Program(), own, FEnv);
  Lines output = Wine().Client({"find", kFormClass, "Form1", "memo"});
  ASSERT_EQ(EditLines(HexDecode(Field(output, "memo"))), Listing("FormCreate", own)) << Joined(output);

  auto later = Wine().StartIn(FFolder, Wine().Program(), kTyped, FEnv);
  EXPECT_EQ(later->Wait(Limit(60s)), 0) << later->Stderr();
  output = Wine().Client({"find", kFormClass, "Form1", "memo", "close"});
  EXPECT_EQ(EditLines(HexDecode(Field(output, "memo"))), Listing("UniInstanceOtherInstance", kTyped)) << Joined(output);
  EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
}

// A word in UTF-8, and in the code page of the test's locale.
struct Word {
  std::string utf8, local;
};
Word WordOf(unsigned codePage) {
  if (codePage == 1251) return {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"};
  if (codePage == 932) return {"中文", "\x92\x86\x95\xB6"};
  return {"naïve", "na\xEFve"};
}

// A peer that knows only the parameter message sends 8-bit text in the
// system's code page: the program lists its characters.
TEST_P(WineTextTest, TheProgramReadsAnOlderPeersParametersInTheSystemCodePage) {
  const std::string sent = WordOf(GetParam()).local + "|";
  const std::string meant = WordOf(GetParam()).utf8;
  auto first = Wine().Start(Wine().Program(), {}, FEnv);
  Lines output = Wine().Client({"find", kFormClass, "Form1", "copydata", "KELMsgWindowCls", "tuniqueinstance_Test", "1",
                                HexEncode(sent), "memo", "close"});
  EXPECT_EQ(Field(output, "answer"), "1") << Joined(output);
  EXPECT_EQ(EditLines(HexDecode(Field(output, "memo"))), Listing("UniInstanceOtherInstance", {meant}))
      << Joined(output);
  EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
}

// An instance that knows only the parameter message (a server of the
// channel that answers without a reply) gets the library's arguments in
// the system's code page.
TEST_P(WineTextTest, TheLibrarySendsAnOlderInstanceItsArgumentsInTheSystemCodePage) {
  const std::string id = "Older" + std::to_string(GetParam());
  auto older =
      Wine().Start(Wine().Helper("winmsg_peer"), {"server", "tuniqueinstance_" + id}, FEnv, ChildProcess::Group::Own);
  ASSERT_TRUE(older->WaitForOutput("ready", Limit(60s))) << older->Stdout() << older->Stderr();
  const Word word = WordOf(GetParam());
  auto later = Wine().Start(Wine().Helper("guard_peer"), {"--id", id, "--main-args", word.utf8}, FEnv);
  EXPECT_EQ(later->Wait(Limit(60s)), 0) << later->Stdout() << later->Stderr();
  EXPECT_NE(later->Stdout().find("delivered replied=0"), std::string::npos) << later->Stdout();
  const std::string params = "--id|" + id + "|--main-args|" + word.local + "|";
  EXPECT_TRUE(older->WaitForOutput("message type=4 size=" + std::to_string(params.size()), Limit(30s)))
      << older->Stdout();
  EXPECT_NE(older->Stdout().find("data=" + HexEncode(params)), std::string::npos) << older->Stdout();
}

INSTANTIATE_TEST_SUITE_P(CodePages, WineTextTest, ::testing::Values(1252u, 1251u, 932u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "CodePage" + std::to_string(info.param);
                         });

}  // namespace
