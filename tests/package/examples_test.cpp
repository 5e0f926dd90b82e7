// examples/ built as a user of the development packages builds it: the
// three Debian packages that scripts/package makes (the guard's development
// package, the GUI class library's, and the program's, which holds the Qt
// module that the class library loads) unpacked into a fresh root, the
// four examples configured with CMake against that root alone, the
// console example once more by hand with pkg-config's flags. Then the
// console example and the Qt example each keep one instance: a later start
// hands its exact arguments to the first and gets its reply; under a
// window manager that prevents focus stealing, the Qt example's window
// comes to the front with the later start's startup id; the GTK example,
// built with GTK 4 and with GTK 3, likewise.
//
// And the console example on the guard's development package alone, in a
// view of this machine where no file of Qt exists (bwrap): built with CMake
// and with pkg-config, and run there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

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

// The packages by name.
const std::string kGuardDev = "libuniqueinstance-dev";
const std::string kGuiDev = "libuniqueinstance-gui-dev";
const std::string kQtDev = "libuniqueinstance-qt-dev";
const std::string kProgram = "uniqueinstance-demo";

std::string DebOf(const std::string& package) { return kPackageDir + "/" + package + "_" + kVersion + "_amd64.deb"; }

std::string Field(const std::string& package, const std::string& name) {
  std::string value = MustRun("dpkg-deb -f " + ShellQuote(DebOf(package)) + " " + name);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The files and links of a package (its folders left out), as dpkg-deb
// lists them: "./usr/...".
std::set<std::string> FilesOf(const std::string& package) {
  std::set<std::string> files;
  for (const std::string& line : SplitLines(MustRun("dpkg-deb -c " + ShellQuote(DebOf(package))))) {
    if (line.empty() || line[0] == 'd') continue;
    const std::size_t at = line.find(" ./");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 1);
    if (const std::size_t arrow = path.find(" -> "); arrow != std::string::npos) path.erase(arrow);
    files.insert(path);
  }
  return files;
}

// The unpacked packages and the examples built against them, once for all
// tests of the program: the build takes a while.
class ExamplesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const std::string& package : {kGuardDev, kQtDev, kGuiDev, kProgram}) {
      if (!fs::exists(DebOf(package))) {
        FMissing = DebOf(package) + " is not there: scripts/package makes it";
        return;
      }
    }
    FTmp = std::make_unique<TempDir>();
    FRoot = FTmp->Path() + "/root";
    FBuild = FTmp->Path() + "/build";
    for (const std::string& package : {kGuardDev, kQtDev, kGuiDev, kProgram})
      MustRun("dpkg-deb -x " + ShellQuote(DebOf(package)) + " " + ShellQuote(FRoot));
    MustRun("cmake -G Ninja -S " + ShellQuote(kSourceDir + "/examples") + " -B " + ShellQuote(FBuild) +
            " -DCMAKE_PREFIX_PATH=" + ShellQuote(FRoot + "/usr") + " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON");
    MustRun("cmake --build " + ShellQuote(FBuild));
    // The GTK example with GTK 3 too (built with GTK 4 above).
    FBuildGtk3 = FTmp->Path() + "/build-gtk3";
    MustRun("cmake -G Ninja -S " + ShellQuote(kSourceDir + "/examples") + " -B " + ShellQuote(FBuildGtk3) +
            " -DCMAKE_PREFIX_PATH=" + ShellQuote(FRoot + "/usr") + " -DUNIQUEINSTANCE_EXAMPLE_GTK=3");
    MustRun("cmake --build " + ShellQuote(FBuildGtk3) + " --target uniqueinstance-gtk-example");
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

  // The user clicks into other's window (a desktop_x11 window), which takes
  // the focus and gets the click.
  static void UserClicksInto(ChildProcess& other) {
    ASSERT_TRUE(WaitUntil([&] { return !other.Stdout().empty(); })) << other.Stderr();
    const std::string window = SplitLines(other.Stdout())[0];
    ASSERT_TRUE(WaitUntil([&] { return Desktop("state " + window) == "normal"; }));
    RunCommand("xdotool mousemove --window " + window + " 100 100 click 1");
    ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == window; })) << "active: " << Desktop("active");
    ASSERT_TRUE(WaitUntil([&] { return other.Stdout().find("input ") != std::string::npos; })) << other.Stdout();
  }

  static inline std::string FMissing, FRoot, FBuild, FBuildGtk3, FPkgConfig, FConsoleByHand;
  static inline std::unique_ptr<TempDir> FTmp;
  TempDir FRuntime;
};

// What each development package holds: the guard's everything a program on
// the guard alone needs, the GUI class library's the rest, and no file in
// both (dpkg would refuse to install the second).
TEST_F(ExamplesTest, EachDevelopmentPackageHoldsItsOwnPart) {
  const std::string lib = "./usr/" UI_LIB_INSTALL_DIR "/", include = "./usr/include/uniqueinstance/";
  const std::string cmake = lib + "cmake/UniqueInstance/";
  const std::map<std::string, Lines> holds{
      {kGuardDev,
       {include + "guard/guard.h",
        include + "guard/request.h",
        include + "guard/parammessage.h",
        include + "guard/qt.h",
        include + "guard/glib.h",
        include + "guard/gtk.h",
        include + "channel/simpleipc.h",
        include + "channel/messagesize.h",
        include + "channel/messagetexts.h",
        include + "runtime/eventloop.h",
        include + "runtime/pollloop_unix.h",
        include + "runtime/component.h",
        lib + "libuniqueinstance-guard.a",
        lib + "libuniqueinstance-channel.a",
        lib + "libuniqueinstance-runtime.a",
        lib + "pkgconfig/uniqueinstance-guard.pc",
        cmake + "UniqueInstanceConfig.cmake",
        cmake + "UniqueInstanceConfigVersion.cmake",
        cmake + "UniqueInstanceTargets.cmake",
        "./usr/share/doc/" + kGuardDev + "/copyright",
        "./usr/share/doc/" + kGuardDev + "/changelog.gz"}},
      {kGuiDev,
       {include + "component/uniqueinstance.h", include + "gui/application.h", include + "gui/forms.h",
        include + "gui/controls.h", include + "gui/layoutresource.h", lib + "libuniqueinstance.a",
        lib + "libuniqueinstance-gui.a", lib + "pkgconfig/uniqueinstance.pc", cmake + "UniqueInstanceGuiTargets.cmake",
        cmake + "UniqueInstanceLayout.cmake", "./usr/share/doc/" + kGuiDev + "/copyright",
        "./usr/share/doc/" + kGuiDev + "/changelog.gz"}},
      {kQtDev,
       {lib + "libuniqueinstance-qt-front.a", lib + "pkgconfig/uniqueinstance-qt.pc",
        cmake + "UniqueInstanceQtTargets.cmake", "./usr/share/doc/" + kQtDev + "/copyright",
        "./usr/share/doc/" + kQtDev + "/changelog.gz"}},
  };
  std::map<std::string, std::set<std::string>> files;
  for (const auto& [package, wanted] : holds) {
    files[package] = FilesOf(package);
    for (const std::string& file : wanted) EXPECT_EQ(files[package].count(file), 1u) << package << ": " << file;
  }
  Lines both;
  std::set_intersection(files[kGuardDev].begin(), files[kGuardDev].end(), files[kGuiDev].begin(), files[kGuiDev].end(),
                        std::back_inserter(both));
  EXPECT_EQ(both, Lines{}) << "files in both packages";
  for (const std::string& other : {kGuardDev, kGuiDev}) {
    Lines shared;
    std::set_intersection(files[kQtDev].begin(), files[kQtDev].end(), files[other].begin(), files[other].end(),
                          std::back_inserter(shared));
    EXPECT_EQ(shared, Lines{}) << "files in " << kQtDev << " and " << other;
  }
  // The guard's package holds nothing of the class library.
  for (const std::string& file : files[kGuardDev])
    EXPECT_FALSE(file.find("/gui/") != std::string::npos || file.find("/component/") != std::string::npos) << file;
}

// What each package asks apt to install with it. The guard's development
// package needs nothing of Qt, of the class library or of the program; the
// class library's needs the guard's and the program's package, which holds
// the Qt module its programs load, of the same version.
TEST_F(ExamplesTest, TheGuardsPackageNeedsNothingOfQtOrTheProgram) {
  const std::regex ours("(^|[ ,|])(uniqueinstance-demo|libuniqueinstance-gui-dev)([ ,|(]|$)");
  const std::regex qt("qt", std::regex::icase);
  for (const char* field : {"Depends", "Pre-Depends", "Recommends"}) {
    const std::string value = Field(kGuardDev, field);
    EXPECT_FALSE(std::regex_search(value, ours)) << field << ": " << value;
    EXPECT_FALSE(std::regex_search(value, qt)) << field << ": " << value;
  }
  EXPECT_EQ(Field(kGuiDev, "Depends"), kGuardDev + " (= " + kVersion + "), " + kProgram + " (= " + kVersion + ")");
  // Present's package needs the guard's of its version and Qt's
  // development files, of the Qt it was built with (it uses Qt's platform
  // interface), and nothing of the program.
  const std::string qtDepends = Field(kQtDev, "Depends");
  EXPECT_THAT(qtDepends, ::testing::HasSubstr(kGuardDev + " (= " + kVersion + ")"));
  EXPECT_THAT(qtDepends, ::testing::HasSubstr("qt6-base-dev"));
  EXPECT_THAT(qtDepends, ::testing::ContainsRegex("qt6-base-abi \\(= [0-9.]+\\)"));
  EXPECT_FALSE(std::regex_search(qtDepends, ours)) << qtDepends;
}

// A program built on the unpacked packages reads their headers, never the
// source tree's, and finds both pkg-config files.
TEST_F(ExamplesTest, TheBuildUsesOnlyThePackagesFiles) {
  EXPECT_EQ(MustRun(FPkgConfig + "--modversion uniqueinstance-guard"), kVersion + "\n");
  EXPECT_EQ(MustRun(FPkgConfig + "--modversion uniqueinstance"), kVersion + "\n");
  EXPECT_EQ(MustRun(FPkgConfig + "--modversion uniqueinstance-qt"), kVersion + "\n");

  const std::string compile = ReadFile(FBuild + "/compile_commands.json");
  EXPECT_THAT(compile, ::testing::HasSubstr("-isystem " + FRoot + "/usr/include/uniqueinstance "));
  for (const char* flag : {"-I", "-isystem ", "-iquote "})
    EXPECT_THAT(compile, ::testing::Not(::testing::HasSubstr(std::string(flag) + kSourceDir)))
        << "the source tree's headers";
  // The guard alone: no class library, no Qt in a console program.
  for (const std::string& program : {FBuild + "/console/uniqueinstance-console", FConsoleByHand})
    EXPECT_THAT(MustRun("readelf -d " + ShellQuote(program)), ::testing::Not(::testing::HasSubstr("Qt6"))) << program;
}

// The Qt example links by the package's pkg-config file alone (Present's
// library, the guard's, Qt, xcb and wayland-client), from the packages'
// headers.
TEST_F(ExamplesTest, TheQtExampleBuildsWithPkgConfig) {
  const std::string program = FTmp->Path() + "/qt-pkg-config";
  const std::string sources =
      ShellQuote(kSourceDir + "/examples/qt/main.cpp") + " " + ShellQuote(kSourceDir + "/examples/qt/mainwindow.cpp");
  MustRun("c++ -std=c++20 -fPIC " + sources + " -o " + ShellQuote(program) + " $(" + FPkgConfig +
          "--cflags --libs uniqueinstance-qt)");
  const std::string dynamic = MustRun("readelf -d " + ShellQuote(program));
  for (const char* library : {"libQt6Widgets", "libxcb.so", "libwayland-client"})
    EXPECT_THAT(dynamic, ::testing::HasSubstr(library)) << program;
}

TEST_F(ExamplesTest, TheConsoleExampleKeepsOneInstanceAndRepliesToLaterStarts) {
  for (const std::string& program : {FBuild + "/console/uniqueinstance-console", FConsoleByHand}) {
    SCOPED_TRACE(program);
    console_scenario::Run({[&](const Args& args) { return Start(program, args); },
                           [](const std::string& directory) { return directory; }});
  }
}

TEST_F(ExamplesTest, TheConsoleExampleAnswersLaterWithWait) {
  for (const std::string& program : {FBuild + "/console/uniqueinstance-console", FConsoleByHand}) {
    SCOPED_TRACE(program);
    console_scenario::RunWait({[&](const Args& args) { return Start(program, args); },
                               [](const std::string& directory) { return directory; }},
                              std::chrono::milliseconds(300));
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
  ASSERT_NO_FATAL_FAILURE(UserClicksInto(other));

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

// The GTK example, built with GTK 4 and with GTK 3, on the display under
// metacity: its window lists the first start's arguments, a later start's
// replace them (it prints what its list shows after each change, read back
// from the list), and a later start from a launcher brings it back to the
// front from the window the user works in, its startup sequence completed.
TEST_F(ExamplesTest, TheGtkExampleListsALaterStartsArgumentsAndComesToTheFront) {
  ASSERT_TRUE(HasDisplay()) << "this test needs an X display (scripts/test starts Xvfb)";
  TempDir home;
  chmod(home.Path().c_str(), 0700);
  WindowManager manager(kMetacity, home.Path());
  ASSERT_TRUE(manager.Installed()) << "metacity is not installed";
  ASSERT_TRUE(manager.Manages()) << manager.Stderr();

  for (const std::string& program :
       {FBuild + "/gtk/uniqueinstance-gtk-example", FBuildGtk3 + "/gtk/uniqueinstance-gtk-example"}) {
    SCOPED_TRACE(program);
    auto first = Start(program, {"one", "--class", "x"});
    Lines ids;
    ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
    const std::string window = ids[0];
    EXPECT_EQ(VisibleWindowsNamed("GTK example"), ids);
    const Lines firstListing{"listing 3", "item: one", "item: --class", "item: x"};
    EXPECT_EQ(SplitLines(first->Stdout()), firstListing);
    ASSERT_TRUE(WaitUntil([&] { return Desktop("active") == window; })) << "active: " << Desktop("active");

    auto later = Start(program, console_scenario::kArguments);
    EXPECT_EQ(later->Wait(15s), 0) << later->Stderr();
    Lines listing = firstListing;
    listing.insert(listing.end(), {"listing 4", "item: a|b", "item: |", "item: ", "item: x y"});
    EXPECT_TRUE(WaitUntil([&] { return SplitLines(first->Stdout()) == listing; })) << first->Stdout();

    // The user clicks into another window, which takes the focus.
    ChildProcess other(HelpersDir() + "/desktop_x11", {"window", "Other"});
    ASSERT_NO_FATAL_FAILURE(UserClicksInto(other));

    ChildProcess watch(HelpersDir() + "/desktop_x11", {"startup-watch"});
    ASSERT_TRUE(watch.WaitForOutput("ready\n")) << watch.Stderr();
    const std::string id = "examples-test-gtk-launch_TIME" + Desktop("time");
    auto fromLauncher = Start(program, {"two"}, id);
    EXPECT_EQ(fromLauncher->Wait(15s), 0) << fromLauncher->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Desktop("active") == window; }, 10s))
        << "the example's window " << window << " is not active; active: " << Desktop("active") << "\n"
        << first->Stderr();
    // GTK quotes the id in the message.
    EXPECT_TRUE(watch.WaitForOutput("remove: ID=\"" + id + "\"\n")) << "startup messages: " << watch.Stdout();
    EXPECT_THAT(first->Stdout(), ::testing::EndsWith("listing 1\nitem: two\n"));

    MustRun(ShellQuote(HelpersDir() + "/xclose") + " " + window);
    EXPECT_EQ(first->Wait(15s), 0) << first->Stderr();
  }
}

// A view of this machine in which no file of Qt exists, as bwrap's
// arguments: the whole file system read-only, the temporary folder
// writable, and under the folders where a compiler, a linker, CMake or
// pkg-config look for Qt (/usr/include, /usr/lib) every entry of this
// machine but Qt's. Qt's files are those of its installed packages
// (libqt6*, qt6-*, qmake6*); a folder that holds only them is left out, one
// that holds some of them is made anew: a folder of the test's (the farm)
// with the same links and an empty file or folder for each other entry,
// which the entry is mounted over (bwrap takes at most 9000 arguments, not
// enough for a mount of every entry). Qt's programs in /usr/bin stay: they
// are links and scripts that run what /usr/lib/qt6 holds, which the view
// leaves out, so they run nothing.
class QtlessView {
 public:
  explicit QtlessView(const std::string& farm) : FFarm(farm) {
    const std::string packages = MustRun(
        "dpkg-query -W -f '${db:Status-Abbrev} ${Package}\\n' | sed -n 's/^ii  "
        "*\\(libqt6.*\\|qt6-.*\\|qmake6.*\\)$/\\1/p'");
    for (const std::string& package : SplitLines(packages))
      for (const std::string& path : SplitLines(MustRun("dpkg -L " + ShellQuote(package))))
        if (!path.empty() && !fs::is_directory(fs::symlink_status(path))) FQtFiles.insert(path);
    FArgs = {"--ro-bind",
             "/",
             "/",
             "--dev",
             "/dev",
             "--proc",
             "/proc",
             "--bind",
             fs::temp_directory_path().string(),
             fs::temp_directory_path().string(),
             "--die-with-parent"};
    for (const char* root : {"/usr/include", "/usr/lib"})
      if (Share(root) == Qt::Some) Rebuild(root);
  }

  // Qt's files of this machine, which the view hides.
  const std::set<std::string>& QtFiles() const { return FQtFiles; }

  // Writes the arguments, NUL-separated, to file, for bwrap --args.
  void WriteArgs(const std::string& file) const {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& arg : FArgs) out << arg << '\0';
  }

 private:
  enum class Qt { None, Some, All };

  // How much of a path is Qt's: a file or link by its package, a folder by
  // what it holds.
  Qt Share(const fs::path& path) const {
    if (!fs::is_directory(fs::symlink_status(path))) return FQtFiles.count(path.string()) ? Qt::All : Qt::None;
    const std::string prefix = path.string() + "/";
    const auto first = FQtFiles.lower_bound(prefix);
    if (first == FQtFiles.end() || !first->starts_with(prefix)) return Qt::None;
    bool any = false, all = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
      const Qt share = Share(entry.path());
      any = any || share != Qt::None;
      all = all && share == Qt::All;
    }
    return !any ? Qt::None : all ? Qt::All : Qt::Some;
  }

  void Rebuild(const fs::path& folder) {
    const fs::path made = FFarm + folder.string();
    fs::create_directories(made);
    FArgs.insert(FArgs.end(), {"--ro-bind", made.string(), folder.string()});
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      const fs::path copy = made / entry.filename();
      const Qt share = Share(entry);
      if (share == Qt::All) continue;
      if (share == Qt::Some) {
        Rebuild(entry);
      } else if (fs::is_symlink(entry)) {
        fs::create_symlink(fs::read_symlink(entry), copy);
      } else {
        if (fs::is_directory(entry))
          fs::create_directory(copy);
        else
          std::ofstream{copy};
        FArgs.insert(FArgs.end(), {"--ro-bind", entry.string(), entry.string()});
      }
    }
  }

  std::string FFarm;
  std::set<std::string> FQtFiles;
  std::vector<std::string> FArgs;
};

// The guard's development package alone, unpacked into a fresh root, and
// the console example built against it in a view without Qt, with CMake
// (find_package, the example's own CMakeLists.txt) and with pkg-config:
// a program on the guard needs neither Qt, nor the class library, nor the
// program's package.
class GuardPackageAloneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(DebOf(kGuardDev))) {
      FMissing = DebOf(kGuardDev) + " is not there: scripts/package makes it";
      return;
    }
    ASSERT_TRUE(fs::exists("/usr/bin/bwrap")) << "bwrap is missing: install bubblewrap (scripts/lib/common.sh)";
    int status = -1;
    const std::string out = RunCommand("bwrap --ro-bind / / --tmpfs /tmp true 2>&1", &status);
    if (status != 0) {
      FMissing = "NOT TESTED: bwrap cannot make a view of this machine here: " + out;
      return;
    }
    FTmp = std::make_unique<TempDir>();
    FView = std::make_unique<QtlessView>(FTmp->Path() + "/farm");
    FView->WriteArgs(FTmp->Path() + "/view.args");
    FRoot = FTmp->Path() + "/root";
    MustRun("dpkg-deb -x " + ShellQuote(DebOf(kGuardDev)) + " " + ShellQuote(FRoot));
    FPkgConfig = "PKG_CONFIG_PATH=" + ShellQuote(FRoot + "/usr/" UI_LIB_INSTALL_DIR "/pkgconfig") + " pkg-config ";
  }
  static void TearDownTestSuite() {
    FView.reset();
    FTmp.reset();
  }

  void SetUp() override {
    if (!FMissing.empty()) GTEST_SKIP() << FMissing;
    chmod(FRuntime.Path().c_str(), 0700);
  }

  // A shell command that runs command in the view.
  static std::string InView(const std::string& command) {
    return "bwrap --args 3 sh -c " + ShellQuote(command) + " 3<" + ShellQuote(FTmp->Path() + "/view.args");
  }

  // A project of its own around the console example's CMakeLists.txt, which
  // asks the package for components (a program does so to fail early).
  static std::string ConsoleProject(const std::string& name, const std::string& components) {
    const std::string dir = FTmp->Path() + "/" + name;
    fs::create_directories(dir);
    std::ofstream(dir + "/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                              "project(console-on-the-guard LANGUAGES CXX)\n"
                                              "set(CMAKE_CXX_STANDARD 20)\n"
                                              "find_package(UniqueInstance 1 CONFIG REQUIRED COMPONENTS "
                                           << components << ")\n"
                                           << "add_subdirectory(" << kSourceDir << "/examples/console console)\n";
    return dir;
  }

  static std::string Configure(const std::string& source, const std::string& build, int* status) {
    return RunCommand(InView("cmake -G Ninja -S " + ShellQuote(source) + " -B " + ShellQuote(build) +
                             " -DCMAKE_PREFIX_PATH=" + ShellQuote(FRoot + "/usr") + " 2>&1"),
                      status);
  }

  std::unique_ptr<ChildProcess> StartInView(const std::string& program, const Args& args) {
    Args shellArgs{"-c", "exec bwrap --args 3 \"$0\" \"$@\" 3<\"$UI_VIEW_ARGS\"", program};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(
        "/bin/sh", shellArgs,
        Args{"UI_VIEW_ARGS=" + FTmp->Path() + "/view.args", "XDG_RUNTIME_DIR=" + FRuntime.Path()});
  }

  static inline std::string FMissing, FRoot, FPkgConfig;
  static inline std::unique_ptr<TempDir> FTmp;
  static inline std::unique_ptr<QtlessView> FView;
  TempDir FRuntime;
};

// Built in the view with CMake and with pkg-config, each build run there
// as a first start and later starts, then checked to need no Qt.
TEST_F(GuardPackageAloneTest, TheConsoleExampleBuildsAndRunsWithoutQt) {
  // The view holds none of Qt's headers and libraries, and pkg-config finds
  // no Qt there.
  ASSERT_FALSE(FView->QtFiles().empty()) << "no Qt package on this machine to hide: the view proves nothing";
  {
    std::ofstream list(FTmp->Path() + "/qt-files");
    for (const std::string& file : FView->QtFiles()) list << file << "\n";
  }
  const std::string checkList =
      "while IFS= read -r f; do [ -e \"$f\" ] && echo \"$f\"; done <" + ShellQuote(FTmp->Path() + "/qt-files");
  EXPECT_EQ(MustRun(InView(checkList + " | grep -E '^/usr/(include|lib)/' || true")), "")
      << "files of Qt that the view shows";
  EXPECT_NE(MustRun(checkList + " | head -1"), "") << "outside the view Qt is there";
  int status = -1;
  RunCommand(InView("pkg-config --exists Qt6Core"), &status);
  EXPECT_NE(status, 0) << "pkg-config finds Qt in the view";

  const std::string build = FTmp->Path() + "/build-cmake";
  const std::string configured = Configure(ConsoleProject("cmake-project", "guard"), build, &status);
  ASSERT_EQ(status, 0) << configured;
  MustRun(InView("cmake --build " + ShellQuote(build)));
  const std::string byHand = FTmp->Path() + "/console-pkg-config";
  MustRun(InView("c++ -std=c++20 " + ShellQuote(kSourceDir + "/examples/console/main.cpp") + " -o " +
                 ShellQuote(byHand) + " $(" + FPkgConfig + "--cflags --libs uniqueinstance-guard)"));

  for (const std::string& program : {build + "/console/uniqueinstance-console", byHand}) {
    SCOPED_TRACE(program);
    EXPECT_THAT(MustRun("readelf -d " + ShellQuote(program)), ::testing::Not(::testing::HasSubstr("Qt6")));
    console_scenario::Run({[&](const Args& args) { return StartInView(program, args); },
                           [](const std::string& directory) { return directory; }});
  }
}

// A program that asks for the GUI class library where only the guard's
// package is installed stops at once, naming the package that has it.
TEST_F(GuardPackageAloneTest, AskingForTheClassLibraryFailsNamingItsPackage) {
  for (const char* components : {"uniqueinstance", "guard gui"}) {
    SCOPED_TRACE(components);
    int status = -1;
    const std::string out = Configure(ConsoleProject("gui-project", components), FTmp->Path() + "/build-gui", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_THAT(out, ::testing::HasSubstr(kGuiDev)) << "the message names the package";
  }
  int status = -1;
  RunCommand(InView(FPkgConfig + "--exists uniqueinstance"), &status);
  EXPECT_NE(status, 0) << "pkg-config finds the class library";
}

}  // namespace
