// Names that instances meet at, under the ANSI code pages that change what
// bytes an ANSI window title holds: 1252 (Western), 1251 (Cyrillic) and 932
// (Japanese, with double-byte characters). The Windows test programs'
// cases of exact names run under each (they check with GetACP() that they
// got it), with real windows between real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using wine_support::CodePageEnvironment;
using wine_support::Limit;
using wine_support::WineSession;

// The Windows test programs and the filters that pick their cases of names.
struct Cases {
  const char* program;
  const char* filter;
};
constexpr Cases kCases[] = {
    {"winmsg_test", "WinMsg/ExactNameTest.*"},
    {"winmsg_guard_test", "WinMsgGuard/ExactIdentifierTest.*"},
};

class CodePageTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    WineSession& wine = WineSession::Get();
    if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
    ASSERT_EQ(wine.SetupError(), "");
  }
};

TEST_P(CodePageTest, NamesMeetOnlyTheirExactTwins) {
  WineSession& wine = WineSession::Get();
  for (const Cases& cases : kCases) {
    SCOPED_TRACE(cases.program);
    auto program = wine.Start(wine.Helper(cases.program), {std::string("--gtest_filter=") + cases.filter},
                              CodePageEnvironment(GetParam()));
    const std::optional<int> code = program->Wait(Limit(300s));
    const std::string output = program->Stdout() + program->Stderr();
    EXPECT_EQ(code, 0) << output;
    EXPECT_THAT(output, ::testing::ContainsRegex("\\[  PASSED  \\] [1-9][0-9]* test")) << output;
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, CodePageTest, ::testing::Values(1252u, 1251u, 932u),
                         [](const auto& info) { return "CodePage" + std::to_string(info.param); });

}  // namespace
