// The parameter message: how a start's parameters are written and read back.
#include <gtest/gtest.h>

#include "component/uniqueinstance.h"
#include "runtime/cmdline.h"

namespace {

using Params = std::vector<std::string>;

// The count is signed because it arrives as the message's type, which a foreign sender can make
// negative.
struct ReadCase {
  const char* name;
  std::int32_t count;
  std::string data;
  Params params;
};

class GetParamsTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(GetParamsTest, BuildsExactlyCountEntries) {
  EXPECT_EQ(GetParams(GetParam().count, GetParam().data), GetParam().params);
}

// The last entry takes whatever remains, less one final separator: with count 2, "x|a||b|" gives
// "x", then "a||b|" shortened to "a||b".
const ReadCase kReadCases[] = {
    {"ThreeFields", 3, "a|b|c|", {"a", "b", "c"}},
    {"EmptyMiddleField", 3, "a||c|", {"a", "", "c"}},
    {"EmptyTextGivesEmptyEntries", 2, "", {"", ""}},
    {"CountZeroIgnoresText", 0, "a|b|", {}},
    {"FewerFieldsThanCount", 3, "a|", {"a", "", ""}},
    {"TextAfterLastSeparatorIsNoField", 2, "a|b", {"a", ""}},
    {"SurplusJoinedOntoLastEntry", 1, "a|b|", {"a|b"}},
    {"SurplusKeepsEveryCharacter", 2, "x|a||b|", {"x", "a||b"}},
    {"SurplusWithEmptyFields", 1, "||", {"|"}},
    {"NegativeCountIsNoList", -1, "a|", {}},
    {"BytesUnchanged", 2, "\xff\x01|\xc3\xa4 \"q\"|", {"\xff\x01", "\xc3\xa4 \"q\""}},
};

// Each name becomes part of a gtest test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GetParamsTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParameterMessage, WritesEveryParameterFollowedByTheSeparator) {
  runtime::SetCommandLine("/bin/p", {});
  EXPECT_EQ(GetFormattedParams(), "");
  runtime::SetCommandLine("/bin/p", {"x", "y"});
  EXPECT_EQ(GetFormattedParams(), "x|y|");
  runtime::SetCommandLine("/bin/p", {"a", "", "c"});
  EXPECT_EQ(GetFormattedParams(), "a||c|");
}

// {"x", "", "y|z||"} is written as "x||y|z|||"; count 3 splits off two fields and leaves "y|z||"
// whole. In an earlier place a separator would shift the fields: {"a|b", "c"} would read back as
// "a" and "b|c".
TEST(ParameterMessage, AParameterHoldingTheSeparatorArrivesIntactAloneOrLast) {
  for (const Params& params : {Params{"a|b"}, Params{"x", "", "y|z||"}, Params{"|"}}) {
    runtime::SetCommandLine("/bin/p", params);
    EXPECT_EQ(GetParams(static_cast<std::int32_t>(params.size()), GetFormattedParams()), params);
  }
}

TEST(ServerId, IsThePrefixAndTheIdentifierOrElseTheExecutablesFileName) {
  TUniqueInstance guard(nullptr);
  EXPECT_EQ(guard.UpdateInterval(), 1000u);
  EXPECT_FALSE(guard.Enabled());
  runtime::SetCommandLine("/opt/app dir/uniqueinstance-demo.bin", {});
  EXPECT_EQ(guard.GetServerId(), "tuniqueinstance_uniqueinstance-demo.bin");
  // A backslash ends the directory part too, and the extension stays in the ID.
  runtime::SetCommandLine("C:\\Apps\\demo.exe", {});
  EXPECT_EQ(guard.GetServerId(), "tuniqueinstance_demo.exe");
  // Set last, since an identifier takes precedence over the file name checked above.
  guard.SetIdentifier("Test");
  EXPECT_EQ(guard.GetServerId(), "tuniqueinstance_Test");
}

}  // namespace
