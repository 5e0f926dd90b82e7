// The console example (examples/console) of the Windows build under Wine:
// cross-built with the mingw-w64 tool chain against a staging install of
// the Windows build, then driven as on Linux (tests/package/console_scenario.h):
// the guard's message window carries a later start's exact arguments and
// working directory to the first instance and the reply back.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/package/console_scenario.h"
#include "tests/support/shell.h"
#include "tests/wine/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::MustRun;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::TempDir;
using wine_support::Limit;
using wine_support::WineSession;
namespace fs = std::filesystem;

TEST(WineConsoleExample, KeepsOneInstanceAndRepliesToLaterStarts) {
  WineSession& wine = WineSession::Get();
  if (!wine.MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << wine.MissingBuild();
  ASSERT_EQ(wine.SetupError(), "");
  // The tool chain builds the example; the emulated guest that runs the
  // 32-bit build has none.
  const bool is32 = wine.Arch() == "win32";
  const std::string compiler = std::string(is32 ? "i686" : "x86_64") + "-w64-mingw32-g++";
  const std::string buildDir = fs::path(wine.Program()).parent_path().parent_path().string();
  int status = -1;
  RunCommand("command -v " + compiler + " >/dev/null", &status);
  if (status != 0 || !fs::exists(buildDir + "/cmake_install.cmake"))
    GTEST_SKIP() << "no " << compiler << " or no Windows build tree at " << buildDir << " to install";

  TempDir tmp;
  const std::string stage = tmp.Path() + "/stage", build = tmp.Path() + "/build";
  MustRun("cmake --install " + ShellQuote(buildDir) + " --prefix " + ShellQuote(stage));
  MustRun("cmake -G Ninja -S " + ShellQuote(std::string(UI_SOURCE_DIR) + "/examples") + " -B " + ShellQuote(build) +
          " -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=" +
          ShellQuote(std::string(UI_SOURCE_DIR) + "/cmake/toolchain-mingw" + (is32 ? "32" : "64") + ".cmake") +
          " -DUniqueInstance_DIR=" + ShellQuote(stage + "/lib/cmake/UniqueInstance"));
  MustRun("cmake --build " + ShellQuote(build) + " --target uniqueinstance-console");
  const std::string exe = build + "/console/uniqueinstance-console.exe";
  ASSERT_TRUE(fs::exists(exe));

  console_scenario::Run({[&](const console_scenario::Args& args) { return wine.Start(exe, args); },
                         [](const std::string& directory) { return WineSession::WindowsPath(directory); }, Limit(30s)});
}

}  // namespace
