// The program and the libraries as users get them: an installed tree
// (cmake --install) moved to another place, the Debian package unpacked
// into a fresh folder with its debug symbols beside it, the development
// packages' static libraries, and the example program built only against
// a staging install, with CMake and with pkg-config. Each installed
// program runs on the display: a first start lists its parameters in its
// window, a later start forwards its own and ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/common/process.h"
#include "tests/common/shell.h"
#include "tests/common/text.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kVersion = UI_PROJECT_VERSION;
const std::string kModule = "libuniqueinstance-qt.so";
// Where the Qt module lives under an install prefix.
const std::string kModuleDir = UI_MODULE_INSTALL_DIR;

// This build tree installed into prefix, as a user does it.
void Install(const std::string& prefix) {
  MustRun("cmake --install " + ShellQuote(BuildDir()) + " --prefix " + ShellQuote(prefix));
}

// The Qt module's file mapped into a running process, from its memory map.
std::string MappedModule(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t at = line.find('/');
    if (at != std::string::npos && line.ends_with("/" + kModule)) return line.substr(at);
  }
  return "";
}

Lines Listing(const std::string& heading, const Args& params) {
  const std::string count = std::to_string(params.size());
  Lines lines{heading, "ParamCount: " + count};
  for (std::size_t i = 0; i < params.size(); ++i)
    lines.push_back("Parameter " + std::to_string(i + 1) + "/" + count + ": \"" + params[i] + "\"");
  return lines;
}

// Parameters that a parser of options would take, among them Qt's own
// (-platform, -style, -geometry): every one must be listed as it is.
const Args kFirstParams{"--help", "-platform", "offscreen", "a b", "", "--", "-geometry", "1x1"};
const Args kLaterParams{"--version", "-style", "fusion", "-v", "--display=:0", "plain"};

class InstalledProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    chmod(FRuntime.Path().c_str(), 0700);
  }

  std::unique_ptr<ChildProcess> Start(const std::string& program, const Args& params) {
    return std::make_unique<ChildProcess>(program, params, Args{"XDG_RUNTIME_DIR=" + FRuntime.Path()});
  }

  // The installed program end to end: its window lists the parameters, the
  // Qt module comes from moduleDir, a later start forwards its parameters
  // and ends with 0, the Close button ends the first with 0.
  void RunsInstalled(const std::string& program, const std::string& moduleDir) {
    auto first = Start(program, kFirstParams);
    Lines ids;
    ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
    EXPECT_EQ(MemoLines(ids[0]), Listing("FormCreate", kFirstParams));
    EXPECT_EQ(MappedModule(first->Pid()), fs::weakly_canonical(moduleDir + "/" + kModule).string());

    auto later = Start(program, kLaterParams);
    ASSERT_EQ(later->Wait(15s), 0) << later->Stderr();
    EXPECT_EQ(MemoLines(ids[0]), Listing("UniInstanceOtherInstance", kLaterParams));
    EXPECT_EQ(VisibleWindowsNamed("Form1"), Lines{ids[0]}) << "one window on the screen";

    RunCommand("xdotool mousemove --window " + ids[0] + " 140 192 click 1");  // Close
    EXPECT_EQ(first->Wait(15s), 0) << first->Stderr();
  }

  TempDir FRuntime;
};

// Installed with cmake --install into one prefix, then moved: the program
// finds its module relative to itself, with no run path.
TEST_F(InstalledProgramTest, RunsFromAnInstallPrefixMovedElsewhere) {
  TempDir tmp;
  const std::string prefix = tmp.Path() + "/first-prefix";
  Install(prefix);
  for (const std::string& file :
       Lines{"bin/uniqueinstance-demo", kModuleDir + "/" + kModule, "share/applications/uniqueinstance-demo.desktop",
             "share/icons/hicolor/scalable/apps/uniqueinstance-demo.svg",
             "share/metainfo/" UI_APPSTREAM_ID ".metainfo.xml", "share/man/man1/uniqueinstance-demo.1.gz"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
  EXPECT_EQ(MustRun("readelf -d " + ShellQuote(prefix + "/bin/uniqueinstance-demo") +
                    " | sed -n 's/.*(R.*PATH).*\\[\\(.*\\)\\]/\\1/p'"),
            "")
      << "no run path: the program finds its module itself";

  const std::string moved = tmp.Path() + "/moved/elsewhere";
  fs::create_directories(moved);
  fs::rename(prefix, moved + "/prefix");
  RunsInstalled(moved + "/prefix/bin/uniqueinstance-demo", moved + "/prefix/" + kModuleDir);
}

// Every file the dynamic loader tries for the program's libraries
// (LD_DEBUG=libs), started from the folder cwd: it ends at once, as there
// is no display.
Lines LoaderTriedFiles(const std::string& program, const std::string& cwd) {
  const std::string log = RunCommand("cd " + ShellQuote(cwd) + " && env DISPLAY= WAYLAND_DISPLAY= LD_DEBUG=libs " +
                                     ShellQuote(program) + " 2>&1 >/dev/null");
  Lines files;
  for (const std::string& line : SplitLines(log)) {
    const std::size_t at = line.find("trying file=");
    if (at != std::string::npos) files.push_back(line.substr(at + 12));
  }
  return files;
}

// The program in the build tree and installed carries no run path: it
// finds its Qt module itself (from its own folder), and the loader looks
// for its libraries (the C library) only where the system keeps them.
// Never in a folder of the program's, which every start would pay for, nor
// in one relative to the current folder: started from a folder of someone
// else's, the program would load what it finds there.
TEST(ProgramRunPath, NoneSoTheLoaderLooksOnlyWhereTheSystemKeepsLibraries) {
  TempDir tmp;
  Install(tmp.Path() + "/prefix");
  struct Case {
    std::string program;
    std::string tree;  // the program's own files
  };
  for (const Case& c : {Case{AppDir() + "/uniqueinstance-demo", AppDir()},
                        Case{tmp.Path() + "/prefix/bin/uniqueinstance-demo", tmp.Path() + "/prefix"}}) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(MustRun("readelf -d " + ShellQuote(c.program) + " | grep -c -E 'R(UN)?PATH' || true"), "0\n");
    const Lines files = LoaderTriedFiles(c.program, tmp.Path());
    EXPECT_FALSE(files.empty()) << "the loader tried nothing: is LD_DEBUG honoured?";
    for (const std::string& file : files) {
      EXPECT_TRUE(file.starts_with("/")) << file << ": relative to the current folder";
      EXPECT_FALSE(file.starts_with(c.tree + "/")) << file << ": in the program's own tree";
    }
  }
}

// The desktop entry passes the validator of the distribution it is made
// for, and asks the launcher to announce the start (the program completes
// the startup sequence, also that of a later start).
TEST(InstalledMetadata, DesktopEntryValidatesAndAnnouncesTheStart) {
  TempDir tmp;
  Install(tmp.Path());
  const std::string entry = tmp.Path() + "/share/applications/uniqueinstance-demo.desktop";
  EXPECT_EQ(MustRun("desktop-file-validate " + ShellQuote(entry)), "") << "no errors, warnings or hints";
  const Lines lines = SplitLines(MustRun("cat " + ShellQuote(entry)));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "StartupNotify=true"), 1) << MustRun("cat " + ShellQuote(entry));
}

// The manual page reads without a warning, and its ENVIRONMENT section
// names every variable that changes what the program does: among them the
// launcher's startup id and activation token, which a later start passes
// on to the running instance.
TEST(InstalledMetadata, TheManualNamesTheEnvironmentTheProgramReads) {
  TempDir tmp;
  Install(tmp.Path());
  const std::string page = ShellQuote(tmp.Path() + "/share/man/man1/uniqueinstance-demo.1.gz");
  // man's and groff's complaints, as lintian asks for them.
  int status = -1;
  const std::string warnings = RunCommand(
      "LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " + page + " 2>&1 >/dev/null",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(warnings, "");
  // The section's lines up to the next heading; its entries' names stand
  // at the first indentation (".TP" tags), several to a tag split by commas.
  const std::string text = MustRun("LC_ALL=C.UTF-8 MANWIDTH=200 man -l " + page);
  const Lines lines = SplitLines(text);
  auto line = std::find(lines.begin(), lines.end(), "ENVIRONMENT");
  ASSERT_NE(line, lines.end()) << text;
  Lines names;
  const std::string tagIndent(7, ' ');
  for (++line; line != lines.end() && (line->empty() || line->front() == ' '); ++line) {
    if (!line->starts_with(tagIndent) || (*line)[tagIndent.size()] == ' ') continue;
    std::string tag = line->substr(tagIndent.size());
    for (std::size_t comma; (comma = tag.find(", ")) != std::string::npos; tag.erase(0, comma + 2))
      names.push_back(tag.substr(0, comma));
    names.push_back(tag);
  }
  Lines missing;
  for (const char* variable :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (std::find(names.begin(), names.end(), variable) == names.end()) missing.push_back(variable);
  EXPECT_EQ(missing, Lines{}) << "variables with no entry in ENVIRONMENT:\n" << text;
}

// The AppStream metainfo passes its validator and names this version.
TEST(InstalledMetadata, MetainfoValidatesAndCarriesTheVersion) {
  TempDir tmp;
  Install(tmp.Path());
  const std::string metainfo = tmp.Path() + "/share/metainfo/" UI_APPSTREAM_ID ".metainfo.xml";
  MustRun("appstreamcli validate --no-net --pedantic " + ShellQuote(metainfo));
  std::ifstream in(metainfo);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::HasSubstr("<release version=\"" + kVersion + "\""));
}

// The Debian package that scripts/package made: its control data, its
// files, and the program unpacked from it into a fresh folder.
class DebianPackageTest : public InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    FDeb = std::string(UI_PACKAGE_DIR) + "/uniqueinstance-demo_" + kVersion + "_amd64.deb";
    if (!fs::exists(FDeb)) GTEST_SKIP() << FDeb << " is not there: scripts/package makes it";
  }
  std::string Field(const std::string& name) { return MustRun("dpkg-deb -f " + ShellQuote(FDeb) + " " + name); }
  std::string FDeb;
};

TEST_F(DebianPackageTest, NamesItsVersionAndTheLibrariesItsBinariesNeed) {
  EXPECT_EQ(Field("Package"), "uniqueinstance-demo\n");
  EXPECT_EQ(Field("Version"), kVersion + "\n");
  EXPECT_EQ(Field("Architecture"), "amd64\n");
  // dpkg-shlibdeps' findings for the program (the C library) and the Qt
  // module (Qt's widgets, XCB, the Wayland client library).
  const std::string depends = Field("Depends");
  for (const char* package : {"libc6 (>=", "libqt6widgets6 (>=", "libqt6gui6 (>=", "libxcb1", "libwayland-client0"})
    EXPECT_THAT(depends, ::testing::HasSubstr(package)) << package << " missing";
  // The Qt whose platform interface the module was built against.
  EXPECT_THAT(depends, ::testing::HasSubstr("qt6-base-abi (= "));
  // Qt's Wayland platform plugin, which no binary links.
  EXPECT_EQ(Field("Recommends"), "qt6-wayland\n");

  const std::string contents = MustRun("dpkg-deb -c " + ShellQuote(FDeb));
  for (const std::string& file :
       Lines{"./usr/bin/uniqueinstance-demo", "./usr/" + kModuleDir + "/" + kModule,
             "./usr/share/applications/uniqueinstance-demo.desktop",
             "./usr/share/icons/hicolor/scalable/apps/uniqueinstance-demo.svg",
             "./usr/share/metainfo/" UI_APPSTREAM_ID ".metainfo.xml", "./usr/share/man/man1/uniqueinstance-demo.1.gz",
             "./usr/share/doc/uniqueinstance-demo/copyright", "./usr/share/doc/uniqueinstance-demo/changelog.gz"})
    EXPECT_THAT(contents, ::testing::HasSubstr(" " + file + "\n")) << file << " missing";
  // The program's package only: the libraries for other programs stay out.
  for (const char* other : {"/include/", ".a\n", "/cmake/", ".pc\n"})
    EXPECT_THAT(contents, ::testing::Not(::testing::HasSubstr(other))) << other;
}

TEST_F(DebianPackageTest, UnpackedIntoAFreshFolderTheStrippedProgramRuns) {
  TempDir root;
  MustRun("dpkg-deb -x " + ShellQuote(FDeb) + " " + ShellQuote(root.Path()));
  for (const std::string& binary : Lines{"/usr/bin/uniqueinstance-demo", "/usr/" + kModuleDir + "/" + kModule}) {
    const std::string type = MustRun("file -b " + ShellQuote(root.Path() + binary));
    EXPECT_THAT(type, ::testing::HasSubstr(", stripped")) << binary;
  }
  EXPECT_EQ(MustRun("readelf -d " + ShellQuote(root.Path() + "/usr/bin/uniqueinstance-demo") +
                    " | grep -c -E 'R(UN)?PATH' || true"),
            "0\n")
      << "no run path: the program finds its module itself";
  RunsInstalled(root.Path() + "/usr/bin/uniqueinstance-demo", root.Path() + "/usr/" + kModuleDir);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CRC-32 as .gnu_debuglink carries it (the one of zlib and gzip).
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The program's debug information, split off as Debian does: the binaries
// of the program's package are stripped and name their debug file
// (.gnu_debuglink); the debug symbols package holds that file where a
// debugger looks it up by the binary's build ID
// (/usr/lib/debug/.build-id/xx/rest.debug), with the binary's functions
// and source lines.
TEST_F(DebianPackageTest, TheDebugSymbolsPackageHoldsEachBinarysDebugInformation) {
  const std::string ddeb = std::string(UI_PACKAGE_DIR) + "/uniqueinstance-demo-dbgsym_" + kVersion + "_amd64.ddeb";
  ASSERT_TRUE(fs::exists(ddeb)) << ddeb << " is missing beside " << FDeb;
  const auto field = [&](const std::string& name) { return MustRun("dpkg-deb -f " + ShellQuote(ddeb) + " " + name); };
  EXPECT_EQ(field("Package"), "uniqueinstance-demo-dbgsym\n");
  EXPECT_EQ(field("Depends"), "uniqueinstance-demo (= " + kVersion + ")\n");
  EXPECT_EQ(field("Section"), "debug\n");

  TempDir root;
  for (const std::string& deb : {FDeb, ddeb}) MustRun("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root.Path()));
  struct Case {
    std::string binary;
    std::string function;  // one of its functions, and the source file that defines it
    std::string source;
  };
  for (const Case& c :
       {Case{"/usr/bin/uniqueinstance-demo", "main", "app/main.cpp"},
        Case{"/usr/" + kModuleDir + "/" + kModule, "uniqueinstance_module_create", "gui/qt/module_qt.cpp"}}) {
    SCOPED_TRACE(c.binary);
    const std::string binary = ShellQuote(root.Path() + c.binary);
    const std::string buildId = MustRun("readelf -n " + binary + " | sed -n 's/.*Build ID: *//p'");
    ASSERT_GT(buildId.size(), 3u);
    const std::string debug = root.Path() + "/usr/lib/debug/.build-id/" + buildId.substr(0, 2) + "/" +
                              buildId.substr(2, buildId.size() - 3) + ".debug";
    ASSERT_TRUE(fs::is_regular_file(debug)) << debug;
    EXPECT_EQ(MustRun("readelf -n " + ShellQuote(debug) + " | sed -n 's/.*Build ID: *//p'"), buildId);
    EXPECT_THAT(MustRun("readelf -S " + binary), ::testing::Not(::testing::HasSubstr(".debug_")))
        << "debug sections left in the package's binary";
    // The link names the file and carries its checksum, which a debugger
    // that finds the file by that name compares.
    const std::string link = root.Path() + "/debuglink";
    MustRun("objcopy --dump-section .gnu_debuglink=" + ShellQuote(link) + " " + binary + " /dev/null");
    const std::string linkBytes = ReadBytes(link);
    ASSERT_GE(linkBytes.size(), 8u);
    EXPECT_EQ(linkBytes.substr(0, linkBytes.find('\0')), fs::path(debug).filename().string());
    std::uint32_t linkedCrc = 0;
    for (int i = 3; i >= 0; --i)
      linkedCrc = (linkedCrc << 8) | static_cast<unsigned char>(linkBytes[linkBytes.size() - 4 + i]);
    EXPECT_EQ(linkedCrc, Crc32(ReadBytes(debug))) << "the debug file is not the one the binary's link names";
    // The function's address in the debug file leads to its source line.
    const std::string address =
        MustRun("nm " + ShellQuote(debug) + " | sed -n 's/^\\([0-9a-f]*\\) [Tt] " + c.function + "$/\\1/p'");
    ASSERT_FALSE(address.empty()) << c.function << " is not in " << debug;
    EXPECT_THAT(MustRun("addr2line -e " + ShellQuote(debug) + " 0x" + address),
                ::testing::MatchesRegex(".*/" + c.source + ":[0-9]+\n"));
  }
}

// The development packages' static libraries lose their debug information
// (most of their size) and keep their symbol tables, which linking needs
// (examples_test links programs against them).
TEST(DevelopmentPackages, StaticLibrariesAreStrippedOfDebugInformationOnly) {
  const struct {
    std::string package;
    int libraries;
  } kPackages[] = {{"libuniqueinstance-dev", 3}, {"libuniqueinstance-qt-dev", 1}, {"libuniqueinstance-gui-dev", 2}};
  for (const auto& [package, expected] : kPackages) {
    SCOPED_TRACE(package);
    const std::string deb = std::string(UI_PACKAGE_DIR) + "/" + package + "_" + kVersion + "_amd64.deb";
    if (!fs::exists(deb)) GTEST_SKIP() << deb << " is not there: scripts/package makes it";
    TempDir root;
    MustRun("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root.Path()));
    int libraries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(root.Path() + "/usr/" UI_LIB_INSTALL_DIR)) {
      if (entry.path().extension() != ".a") continue;
      ++libraries;
      const std::string library = ShellQuote(entry.path().string());
      const std::string sections = MustRun("objdump -h " + library);
      EXPECT_THAT(sections, ::testing::Not(::testing::HasSubstr(".debug_"))) << library;
      EXPECT_THAT(sections, ::testing::Not(::testing::HasSubstr(".comment"))) << library;
      EXPECT_THAT(sections, ::testing::HasSubstr(".note.GNU-stack")) << library << ": the stack note stays";
      EXPECT_NE(MustRun("nm --defined-only " + library + " | grep -c ' [TtWw] '"), "0\n") << library;
    }
    EXPECT_EQ(libraries, expected) << "static libraries in " << deb;
  }
}

// examples/ against a staging install of this build tree: configured and
// built with CMake (find_package) and the form example with pkg-config,
// each run as a first start and as a later one.
TEST_F(InstalledProgramTest, TheExampleBuildsAgainstTheInstalledLibrariesAndKeepsOneInstance) {
  TempDir tmp;
  const std::string stage = tmp.Path() + "/stage", build = tmp.Path() + "/build";
  Install(stage);
  const std::string pkgConfig =
      "PKG_CONFIG_PATH=" + ShellQuote(stage + "/" UI_LIB_INSTALL_DIR "/pkgconfig") + " pkg-config ";
  EXPECT_EQ(MustRun(pkgConfig + "--modversion uniqueinstance"), kVersion + "\n");

  const std::string sanitize = UI_SANITIZE_FLAGS;
  MustRun("cmake -G Ninja -S " + ShellQuote(std::string(UI_SOURCE_DIR) + "/examples") + " -B " + ShellQuote(build) +
          " -DCMAKE_PREFIX_PATH=" + ShellQuote(stage) + " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" +
          " -DCMAKE_CXX_FLAGS=" + ShellQuote(sanitize) + " -DCMAKE_EXE_LINKER_FLAGS=" + ShellQuote(sanitize));
  MustRun("cmake --build " + ShellQuote(build));
  std::ifstream commands(build + "/compile_commands.json");
  const std::string compile((std::istreambuf_iterator<char>(commands)), std::istreambuf_iterator<char>());
  // The headers come from the staging install, never from the sources.
  EXPECT_THAT(compile, ::testing::HasSubstr("-isystem " + stage + "/include/uniqueinstance "));
  for (const char* flag : {"-I", "-isystem ", "-iquote "})
    EXPECT_THAT(compile, ::testing::Not(::testing::HasSubstr(std::string(flag) + UI_SOURCE_DIR)))
        << "the source tree's headers";

  // The same program by hand with pkg-config's flags, over the layout
  // source that the CMake build generated.
  const std::string byHand = tmp.Path() + "/example-pkg-config";
  MustRun("c++ -std=c++20 " + sanitize + " " + ShellQuote(std::string(UI_SOURCE_DIR) + "/examples/form/main.cpp") +
          " " + ShellQuote(build + "/form/uniqueinstance-example_layouts.cpp") + " -o " + ShellQuote(byHand) + " $(" +
          pkgConfig + "--cflags --libs uniqueinstance)");

  const std::string example = build + "/form/uniqueinstance-example";
  auto first = Start(example, {"a", "--b"});
  Lines ids;
  ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
  EXPECT_EQ(MemoLines(ids[0]), (Lines{"started with 2", "a", "--b"}));
  EXPECT_EQ(MappedModule(first->Pid()), fs::weakly_canonical(stage + "/" + kModuleDir + "/" + kModule).string());
  for (const std::string& program : {example, byHand}) {
    auto later = Start(program, {"-x", "y z"});
    ASSERT_EQ(later->Wait(15s), 0) << program << ": " << later->Stderr();
  }
  EXPECT_EQ(MemoLines(ids[0]), (Lines{"started with 2", "a", "--b", "another start with 2", "-x", "y z",
                                      "another start with 2", "-x", "y z"}));
  MustRun(ShellQuote(HelpersDir() + "/xclose") + " " + ids[0]);
  EXPECT_EQ(first->Wait(15s), 0) << first->Stderr();

  // The pkg-config build as a first start: it finds the Qt module too.
  auto alone = Start(byHand, {"alone"});
  ASSERT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(alone->Pid())).size() == 1; })) << alone->Stderr();
  EXPECT_EQ(MemoLines(ids[0]), (Lines{"started with 1", "alone"}));
  EXPECT_EQ(MappedModule(alone->Pid()), fs::weakly_canonical(stage + "/" + kModuleDir + "/" + kModule).string());
  MustRun(ShellQuote(HelpersDir() + "/xclose") + " " + ids[0]);
  EXPECT_EQ(alone->Wait(15s), 0) << alone->Stderr();
}

}  // namespace
