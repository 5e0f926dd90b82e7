// The Windows packages under Wine: the program from the archive that
// scripts/package makes, unpacked into a fresh folder, and examples/ built
// with the mingw-w64 tool chain against a staging install of the Windows
// build. Each program runs as a first start with a window and as a later
// start that forwards its parameters, option-like ones among them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/common/shell.h"
#include "tests/common/text.h"
#include "tests/windows/wine.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HexDecode;
using testing_support::MustRun;
using testing_support::ShellQuote;
using testing_support::TempDir;
using wine_support::ConfigureExamples;
using wine_support::EditLines;
using wine_support::Fields;
using wine_support::Joined;
using wine_support::kFormClass;
using wine_support::Limit;
using wine_support::Listing;
using wine_support::WineSession;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kVersion = UI_PROJECT_VERSION;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file version of a Windows program's version resource, "a.b.c.d":
// the fixed file information that VERSIONINFO compiles to, found by its
// signature (dwSignature, dwStrucVersion, dwFileVersionMS, ...LS).
std::string FixedFileVersion(const std::string& bytes) {
  const std::size_t at = bytes.find(std::string("\xBD\x04\xEF\xFE", 4));
  if (at == std::string::npos || at + 16 > bytes.size()) return "";
  const auto dword = [&](std::size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + offset);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  };
  const std::uint32_t ms = dword(8), ls = dword(12);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xffff);
}

// A string value of a Windows program's version resource: after its key
// (UTF-16LE, NUL-terminated) and the padding to the next 32-bit boundary,
// the value (UTF-16LE, NUL-terminated); only ASCII text is read.
std::string VersionString(const std::string& bytes, const std::string& key) {
  std::string pattern;
  for (char c : key + '\0') pattern += std::string{c, '\0'};
  std::size_t at = bytes.find(pattern);
  if (at == std::string::npos) return "";
  at += pattern.size();
  while (at % 4 != 0 && at < bytes.size() && bytes[at] == '\0') ++at;
  std::string value;
  for (; at + 1 < bytes.size() && bytes[at] != '\0' && bytes[at + 1] == '\0'; at += 2) value += bytes[at];
  return value;
}

std::vector<Lines> Memos(const Lines& output) {
  std::vector<Lines> memos;
  for (const std::string& hex : Fields(output, "memo")) memos.push_back(EditLines(HexDecode(hex)));
  return memos;
}

class WindowsPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Wine().MissingBuild().empty()) GTEST_SKIP() << "no Windows build: " << Wine().MissingBuild();
    ASSERT_EQ(Wine().SetupError(), "");
  }
  static WineSession& Wine() { return WineSession::Get(); }

  // Runs exe with firstParams, then through the client a later start with
  // the command line laterCommandLine, then closes the window; the client's
  // output.
  Lines FirstAndLater(const std::string& exe, const std::string& caption, const Lines& firstParams,
                      const std::string& laterCommandLine) {
    auto first = Wine().Start(exe, firstParams);
    int code = -1;
    Lines output = Wine().Client({"find", kFormClass, caption, "memo", "start", WineSession::WindowsPath(exe),
                                  laterCommandLine, "wait-exit", "memo", "close"},
                                 &code);
    EXPECT_EQ(code, 0) << Joined(output);
    EXPECT_EQ(Fields(output, "exit"), Lines{"0"}) << Joined(output);
    EXPECT_EQ(first->Wait(Limit(30s)), 0) << first->Stderr();
    return output;
  }
};

// The archive holds one folder with the program and its readme; the
// program carries the version in its version resource and runs from there.
TEST_F(WindowsPackageTest, TheArchivesProgramRunsFromTheUnpackedFolder) {
  const std::string name = "uniqueinstance-demo-" + kVersion + "-" + Wine().Arch();
  const std::string zip = std::string(UI_PACKAGE_DIR) + "/" + name + ".zip";
  if (!fs::exists(zip)) GTEST_SKIP() << zip << " is not there: scripts/package makes it";
  TempDir dir;
  MustRun("cd " + ShellQuote(dir.Path()) + " && cmake -E tar xf " + ShellQuote(zip));
  Lines files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
    files.push_back(fs::relative(entry.path(), dir.Path()).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Lines{name, name + "/README.txt", name + "/uniqueinstance-demo.exe"}));

  const std::string readme = ReadFile(dir.Path() + "/" + name + "/README.txt");
  EXPECT_THAT(readme, ::testing::HasSubstr("Unique Instance Demo " + kVersion + " for Windows\r\n"));
  const std::string exe = dir.Path() + "/" + name + "/uniqueinstance-demo.exe";
  const std::string bytes = ReadFile(exe);
  EXPECT_EQ(FixedFileVersion(bytes), kVersion + ".0");
  EXPECT_EQ(VersionString(bytes, "FileVersion"), kVersion);
  EXPECT_EQ(VersionString(bytes, "ProductVersion"), kVersion);

  const Lines params{"--help", "-v", "/?", "a b"};
  const std::vector<Lines> memos =
      Memos(FirstAndLater(exe, "Form1", params, "uniqueinstance-demo.exe --version /x \"c d\" -"));
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0], Listing("FormCreate", params));
  EXPECT_EQ(memos[1], Listing("UniInstanceOtherInstance", {"--version", "/x", "c d", "-"}));
}

// examples/ cross-built against a staging install of the Windows build.
// Needs the tool chain, which the emulated guest that runs the 32-bit
// build has not.
TEST_F(WindowsPackageTest, TheExampleBuildsAgainstAStagingInstallAndKeepsOneInstance) {
  TempDir tmp;
  const std::string build = tmp.Path() + "/build";
  const std::string missing = ConfigureExamples(Wine(), tmp.Path() + "/stage", build);
  if (!missing.empty()) GTEST_SKIP() << missing;
  MustRun("cmake --build " + ShellQuote(build));

  const std::vector<Lines> memos = Memos(FirstAndLater(build + "/form/uniqueinstance-example.exe", "Example",
                                                       {"a", "--b"}, "uniqueinstance-example.exe -x /y"));
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0], (Lines{"started with 2", "a", "--b"}));
  EXPECT_EQ(memos[1], (Lines{"started with 2", "a", "--b", "another start with 2", "-x", "/y"}));
}

}  // namespace
