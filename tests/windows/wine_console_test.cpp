// The console example (examples/console) of the Windows build under Wine:
// cross-built with the mingw-w64 tool chain against a staging install of
// the Windows build, then driven as on Linux (tests/package/console_scenario.h):
// the guard's message window carries a later start's exact arguments and
// working directory to the first instance and the reply back.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/shell.h"
#include "tests/package/console_scenario.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::MustRun;
using testing_support::ShellQuote;
using testing_support::TempDir;
using wine_support::ConfigureExamples;
using wine_support::Limit;
using wine_support::WineSession;
namespace fs = std::filesystem;

TEST(WineConsoleExample, KeepsOneInstanceAndRepliesToLaterStarts) {
  WineSession& wine = WineSession::Get();
  if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
  ASSERT_EQ(wine.SetupError(), "");
  // The tool chain builds the example; the emulated guest that runs the
  // 32-bit build has none.
  TempDir tmp;
  const std::string build = tmp.Path() + "/build";
  const std::string missing = ConfigureExamples(wine, tmp.Path() + "/stage", build);
  if (!missing.empty()) GTEST_SKIP() << missing;
  MustRun("cmake --build " + ShellQuote(build) + " --target uniqueinstance-console");
  const std::string exe = build + "/console/uniqueinstance-console.exe";
  ASSERT_TRUE(fs::exists(exe));

  const console_scenario::Build windows{
      [&](const console_scenario::Args& args) { return wine.Start(exe, args); },
      [](const std::string& directory) { return WineSession::WindowsPath(directory); }, Limit(30s)};
  console_scenario::Run(windows);
  // --wait: answers held and given later from the instance's own loop.
  console_scenario::RunWait(windows, Limit(300ms));
}

}  // namespace
