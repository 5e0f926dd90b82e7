// Every Debian package that scripts/package makes passes lintian, the
// Debian archive's checker, at its pedantic level, with no tag shown at
// all: not an error, a warning, an information or a pedantic tag. A tag
// that is wrong for a package is overridden in the package itself
// (/usr/share/lintian/overrides/<package>, with the reason beside it),
// so lintian shows it as overridden, never as a finding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/process.h"
#include "tests/common/shell.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kVersion = UI_PROJECT_VERSION;

class LintianTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LintianTest, ShowsNoTagAtThePedanticLevel) {
  const std::string package = std::string(UI_PACKAGE_DIR) + "/" + GetParam();
  if (!fs::exists(package)) GTEST_SKIP() << package << " is not there: scripts/package makes it";
  ASSERT_EQ(RunCommand("command -v lintian >/dev/null && echo yes"), "yes\n")
      << "lintian is missing: scripts/package installs it (scripts/lib/common.sh)";
  TempDir tmp;
  int status = -1;
  const std::string tags = RunCommand("lintian --pedantic --info --tag-display-limit 0 " + ShellQuote(package) + " 2>" +
                                          ShellQuote(tmp.Path() + "/stderr"),
                                      &status);
  std::ifstream errors(tmp.Path() + "/stderr");
  const std::string stderrText((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_EQ(tags, "") << "lintian's stderr:\n" << stderrText;
  EXPECT_EQ(status, 0) << stderrText;
}

// The packages by file name: the program, its debug symbols, and the three
// development packages.
INSTANTIATE_TEST_SUITE_P(Packages, LintianTest,
                         ::testing::Values("uniqueinstance-demo_" + kVersion + "_amd64.deb",
                                           "uniqueinstance-demo-dbgsym_" + kVersion + "_amd64.ddeb",
                                           "libuniqueinstance-dev_" + kVersion + "_amd64.deb",
                                           "libuniqueinstance-qt-dev_" + kVersion + "_amd64.deb",
                                           "libuniqueinstance-gui-dev_" + kVersion + "_amd64.deb"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('_'));
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
