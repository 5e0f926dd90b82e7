// examples/ built as a user of the development package builds it: both
// Debian packages that scripts/package makes unpacked into a fresh root
// (the development package needs the program's for the Qt module), the
// three examples configured with CMake against that root alone, the
// console example once more by hand with pkg-config's flags. Then the
// console example and the Qt example each keep one instance: a later start
// hands its exact arguments to the first and gets its reply; under a
// window manager that prevents focus stealing, the Qt example's window
// comes to the front with the later start's startup id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/common/display.h"
#include "tests/common/process.h"
#include "tests/common/shell.h"
#include "tests/common/text.h"
#include "tests/common/window_manager_x11.h"
#include "tests/package/console_scenario.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kVersion = UI_PROJECT_VERSION;
const std::string kPackageDir = UI_PACKAGE_DIR;
const std::string kSourceDir = UI_SOURCE_DIR;

// metacity, which refuses a request to activate a window older than the
// user's latest action.
const WindowManagerProgram kMetacity{"metacity", {"--replace", "--sm-disable"}, "Metacity", {}};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The unpacked packages and the examples built against them, once for all
// tests of the program: the build takes a while.
class ExamplesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"libuniqueinstance-dev", "uniqueinstance-demo"}) {
      const std::string deb = kPackageDir + "/" + std::string(name) + "_" + kVersion + "_amd64.deb";
      if (!fs::exists(deb)) {
        FMissing = deb + " is not there: scripts/package makes it";
        return;
      }
      FDebs.push_back(deb);
    }
    FTmp = std::make_unique<TempDir>();
    FRoot = FTmp->Path() + "/root";
    FBuild = FTmp->Path() + "/build";
    for (const std::string& deb : FDebs) MustRun("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(FRoot));
    MustRun("cmake -G Ninja -S " + ShellQuote(kSourceDir + "/examples") + " -B " + ShellQuote(FBuild) +
            " -DCMAKE_PREFIX_PATH=" + ShellQuote(FRoot + "/usr") + " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON");
    MustRun("cmake --build " + ShellQuote(FBuild));
    FPkgConfig = "PKG_CONFIG_PATH=" + ShellQuote(FRoot + "/usr/" UI_LIB_INSTALL_DIR "/pkgconfig") + " pkg-config ";
    FConsoleByHand = FTmp->Path() + "/console-pkg-config";
    MustRun("c++ -std=c++20 " + ShellQuote(kSourceDir + "/examples/console/main.cpp") + " -o " +
            ShellQuote(FConsoleByHand) + " $(" + FPkgConfig + "--cflags --libs uniqueinstance-guard)");
  }
  static void TearDownTestSuite() { FTmp.reset(); }

  void SetUp() override {
    if (!FMissing.empty()) GTEST_SKIP() << FMissing;
    chmod(FRuntime.Path().c_str(), 0700);
  }

  std::unique_ptr<ChildProcess> Start(const std::string& program, const Args& args, const std::string& startupId = "") {
    return std::make_unique<ChildProcess>(program, args,
                                          Args{"XDG_RUNTIME_DIR=" + FRuntime.Path(), "DESKTOP_STARTUP_ID=" + startupId,
                                               "XDG_ACTIVATION_TOKEN=", "WAYLAND_DISPLAY="});
  }

  static inline std::string FMissing, FRoot, FBuild, FPkgConfig, FConsoleByHand;
  static inline std::vector<std::string> FDebs;
  static inline std::unique_ptr<TempDir> FTmp;
  TempDir FRuntime;
};

// What the development package holds, and what a program built on it
// reads: the headers of the unpacked root, never the source tree's.
TEST_F(ExamplesTest, TheDevelopmentPackageCarriesTheGuardAndTheBuildUsesOnlyIt) {
  const std::string contents = MustRun("dpkg-deb -c " + ShellQuote(FDebs[0]));
  for (const std::string& file :
       Lines{"include/uniqueinstance/guard/guard.h", "include/uniqueinstance/guard/request.h",
             "include/uniqueinstance/guard/qt.h", "include/uniqueinstance/guard/glib.h",
             UI_LIB_INSTALL_DIR "/libuniqueinstance-guard.a", UI_LIB_INSTALL_DIR "/pkgconfig/uniqueinstance-guard.pc",
             UI_LIB_INSTALL_DIR "/cmake/UniqueInstance/UniqueInstanceTargets.cmake",
             "share/doc/libuniqueinstance-dev/copyright"})
    EXPECT_THAT(contents, ::testing::HasSubstr(" ./usr/" + file + "\n")) << file << " missing";
  EXPECT_EQ(MustRun("dpkg-deb -f " + ShellQuote(FDebs[0]) + " Depends"), "uniqueinstance-demo (= " + kVersion + ")\n");
  EXPECT_EQ(MustRun(FPkgConfig + "--modversion uniqueinstance-guard"), kVersion + "\n");

  const std::string compile = ReadFile(FBuild + "/compile_commands.json");
  EXPECT_THAT(compile, ::testing::HasSubstr("-isystem " + FRoot + "/usr/include/uniqueinstance "));
  for (const char* flag : {"-I", "-isystem ", "-iquote "})
    EXPECT_THAT(compile, ::testing::Not(::testing::HasSubstr(std::string(flag) + kSourceDir)))
        << "the source tree's headers";
  // The guard alone: no class library, no Qt in a console program.
  for (const std::string& program : {FBuild + "/console/uniqueinstance-console", FConsoleByHand})
    EXPECT_THAT(MustRun("readelf -d " + ShellQuote(program)), ::testing::Not(::testing::HasSubstr("Qt6"))) << program;
}

TEST_F(ExamplesTest, TheConsoleExampleKeepsOneInstanceAndRepliesToLaterStarts) {
  for (const std::string& program : {FBuild + "/console/uniqueinstance-console", FConsoleByHand}) {
    SCOPED_TRACE(program);
    console_scenario::Run({[&](const Args& args) { return Start(program, args); },
                           [](const std::string& directory) { return directory; }});
  }
}

// The Qt example on the display: its window lists the first start's
// arguments, a later start's replace them. The example prints what its
// list shows after each change, read back from the list.
TEST_F(ExamplesTest, TheQtExampleListsALaterStartsArguments) {
  ASSERT_TRUE(HasDisplay()) << "this test needs an X display (scripts/test starts Xvfb)";
  const std::string program = FBuild + "/qt/uniqueinstance-qt-example";
  auto first = Start(program, {"one", "-style", "fusion"});
  Lines ids;
  ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
  EXPECT_EQ(VisibleWindowsNamed("Qt example"), ids);
  const Lines firstListing{"listing 3", "item: one", "item: -style", "item: fusion"};
  EXPECT_EQ(SplitLines(first->Stdout()), firstListing);

  auto later = Start(program, console_scenario::kArguments);
  EXPECT_EQ(later->Wait(15s), 0) << later->Stderr();
  Lines listing = firstListing;
  listing.insert(listing.end(), {"listing 4", "item: a|b", "item: |", "item: ", "item: x y"});
  EXPECT_TRUE(WaitUntil([&] { return SplitLines(first->Stdout()) == listing; })) << first->Stdout();
  EXPECT_EQ(VisibleWindowsNamed("Qt example"), ids) << "one window on the screen";

  MustRun(ShellQuote(HelpersDir() + "/xclose") + " " + ids[0]);
  EXPECT_EQ(first->Wait(15s), 0) << first->Stderr();
}

// Under a window manager that prevents focus stealing, the Qt example's
// window comes back to the front from the window the user works in when a
// later start from a launcher hands over: the request carries the time of
// the launch from the startup id, and the launcher's startup sequence is
// completed.
TEST_F(ExamplesTest, TheQtExampleComesToTheFrontWithTheLaunchersStartupId) {
  ASSERT_TRUE(HasDisplay()) << "this test needs an X display (scripts/test starts Xvfb)";
  TempDir home;
  chmod(home.Path().c_str(), 0700);
  WindowManager manager(kMetacity, home.Path());
  ASSERT_TRUE(manager.Installed()) << "metacity is not installed";
  ASSERT_TRUE(manager.Manages()) << manager.Stderr();

  const std::string program = FBuild + "/qt/uniqueinstance-qt-example";
  auto first = Start(program, {"one"});
  Lines ids;
  ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
  const std::string window = ids[0];
  ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == window; })) << "active: " << Desktop("active");

  // The user clicks into another window, which takes the focus.
  ChildProcess other(HelpersDir() + "/desktop_x11", {"window", "Other"});
  ASSERT_TRUE(WaitUntil([&] { return !other.Stdout().empty(); })) << other.Stderr();
  const std::string otherWindow = SplitLines(other.Stdout())[0];
  ASSERT_TRUE(WaitUntil([&] { return Desktop("state " + otherWindow) == "normal"; }));
  RunCommand("xdotool mousemove --window " + otherWindow + " 100 100 click 1");
  ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == otherWindow; })) << "active: " << Desktop("active");
  ASSERT_TRUE(WaitUntil([&] { return other.Stdout().find("input ") != std::string::npos; })) << other.Stdout();

  ChildProcess watch(HelpersDir() + "/desktop_x11", {"startup-watch"});
  ASSERT_TRUE(watch.WaitForOutput("ready\n")) << watch.Stderr();
  const std::string id = "examples-test-launch_TIME" + Desktop("time");
  auto later = Start(program, {"two"}, id);
  EXPECT_EQ(later->Wait(15s), 0) << later->Stderr();
  EXPECT_TRUE(WaitUntil([&] { return Desktop("active") == window; }, 10s))
      << "the example's window " << window << " is not active; active: " << Desktop("active") << "\n"
      << first->Stderr();
  EXPECT_TRUE(watch.WaitForOutput("remove: ID=" + id + "\n")) << "startup messages: " << watch.Stdout();
  EXPECT_THAT(first->Stdout(), ::testing::EndsWith("listing 1\nitem: two\n"));

  MustRun(ShellQuote(HelpersDir() + "/xclose") + " " + window);
  EXPECT_EQ(first->Wait(15s), 0) << first->Stderr();
}

}  // namespace
