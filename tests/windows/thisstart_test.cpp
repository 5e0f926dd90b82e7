// The arguments of a start on Windows: ThisStart splits the wide command
// line by the C run-time's own rules, so for text the code page holds
// (ASCII here) they are exactly main's argv, for any quoting and any run
// of backslashes (argv_probe, started with exact command lines).
#include <gtest/gtest.h>

#include <string>

#include "tests/windows/winmsg_support.h"

namespace {

using winmsgtest::PeerProcess;

// The value after "name " on the line that starts so.
std::string Line(const std::string& output, const std::string& name) {
  const std::size_t at = output.find(name + " ");
  if (at == std::string::npos) return "(none)";
  const std::size_t from = at + name.size() + 1;
  return output.substr(from, output.find('\n', from) - from);
}

class ThisStartTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ThisStartTest, TheRequestsArgumentsAreMainsArgv) {
  PeerProcess probe(winmsgtest::BesideThisProgram("argv_probe.exe"), PeerProcess::CommandLine{GetParam()});
  ASSERT_EQ(probe.Wait(), 0ul) << probe.Output();
  const std::string output = probe.Output();
  ASSERT_NE(Line(output, "argv"), "(none)") << output;
  EXPECT_EQ(Line(output, "request"), Line(output, "argv")) << "command line: " << GetParam() << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ThisStartTest,
                         ::testing::Values("", "a b\tc", "\"a b\" c", "\"a\"\"b\"", "\"a\"\" b\"", "a\\\\\"b c",
                                           "a\\\\\\\"b c", "\"\"", "\"\"\"", "\"\"\"\"", "a\"b\"c d", "\"a b\"c",
                                           "\\\\\\\\", "\"\\\\\"", "x\"\" y", "\"a\"\"\"b\"", "a\\b\\\\c \"d\\e\"",
                                           "  lead and trail  ", "\"unclosed quote and \\\" more"));

}  // namespace
