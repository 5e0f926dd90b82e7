/*
 * Pins down how a command line is split into parameters, case by case, and how the stored
 * parameters are then counted and read by index.
 */
#include <gtest/gtest.h>

#include "runtime/cmdline.h"

namespace {

struct SplitCase {
  // Becomes the end of the test's name, so it must be unique and hold only characters gtest
  // accepts there.
  const char* name;
  std::string line;
  std::vector<std::string> params;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsLikeTheRunTimeLibrary) {
  EXPECT_EQ(runtime::SplitCommandLine(GetParam().line), GetParam().params);
}

// The program's name is left out of the expected parameters. In PairDoesNotToggle the first quote
// opens quoting and the pair inside is dropped without closing it, so the blank stays and one
// parameter, "ab c", results.
const SplitCase kSplitCases[] = {
    {"NoParameters", "prog.exe", {}},
    {"EmptyLine", "", {}},
    {"TwoParameters", "prog.exe a b", {"a", "b"}},
    {"RunsOfBlanks", "prog.exe \t a  \x01\x1f b \x20", {"a", "b"}},
    {"ByteAbove32IsText",
     "prog.exe a\x7f"
     "b \x80x",
     {"a\x7f"
      "b",
      "\x80x"}},
    {"QuotedProgramNameIsSkipped", "\"C:\\Program Files\\p.exe\" x", {"x"}},
    {"QuotedBlank", "p \"b c\"", {"b c"}},
    {"QuoteInsideWord", "p a\"b c\"d e", {"ab cd", "e"}},
    {"EmptyQuotedPairCounts", "p a \"\" \"b c\"", {"a", "", "b c"}},
    {"PairInsideWordDropped", "p a\"\"b", {"ab"}},
    {"PairDoesNotToggle", "p \"a\"\"b c\"", {"ab c"}},
    {"TripleQuote", "p \"\"\"a b\"", {"a b"}},
    {"UnterminatedQuoteRunsToEnd", "p \"a b", {"a b"}},
    {"NoBackslashEscaping", "p a\\\"b c\\\" d", {"a\\b c\\", "d"}},
    {"TrailingBackslash", "p c:\\dir\\", {"c:\\dir\\"}},
    {"OnlyBlanksAfterProgram", "p   ", {}},
    {"LoneQuotePair", "p \"\"", {""}},
    {"StopsAtNul", std::string("p a\0b", 5), {"a"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, ParamStrAndCountLeaveOutTheProgram) {
  runtime::SetCommandLine("/usr/bin/prog", {"a", "", "b c"});
  EXPECT_EQ(runtime::ParamCount(), 3);
  EXPECT_EQ(runtime::ParamStr(0), "/usr/bin/prog");
  // An empty parameter reads the same as an index out of range, below; only ParamCount tells them
  // apart.
  EXPECT_EQ(runtime::ParamStr(2), "");
  EXPECT_EQ(runtime::ParamStr(3), "b c");
  EXPECT_EQ(runtime::ParamStr(4), "");
  EXPECT_EQ(runtime::ParamStr(-1), "");
}

}  // namespace
