// The command line of a Unix process: argv as the system passed it, and the
// executable's full path as parameter 0. (Windows reads its own with
// GetCommandLineA; the Wine tests start the program with exact command
// lines.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/cmdline.h"

namespace {

TEST(CommandLine, UnixTakesArgvAsGivenAndTheFullExecutablePath) {
  char a0[] = "relative-name", a1[] = "x y", a2[] = "";
  char* argv[] = {a0, a1, a2, nullptr};
  runtime::InitCommandLine(3, argv);
  EXPECT_EQ(runtime::ParamCount(), 2);
  EXPECT_EQ(runtime::ParamStr(1), "x y");
  EXPECT_EQ(runtime::ParamStr(2), "");
  ASSERT_FALSE(runtime::ParamStr(0).empty());
  EXPECT_EQ(runtime::ParamStr(0).front(), '/');
  EXPECT_THAT(runtime::ParamStr(0), ::testing::HasSubstr("cmdline_test"));
}

}  // namespace
