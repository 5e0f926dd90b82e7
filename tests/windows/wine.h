// Test support for the Windows program: one Wine session per test program,
// the Windows build to run in it, and the test client that drives windows.
//
// The session uses the prefix that scripts/lib/windows.sh made for the run
// when WINEPREFIX is set (with UI_WINE, the loader, and UI_WINDOWS_ARCH).
// Otherwise it makes one itself with the same script when the first test
// asks for it (about 10-20 s) and removes it when the program ends.
// The build is build/ARCH under the source tree, or UI_WINDOWS_BUILD_DIR.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/process.h"

namespace wine_support {

// The class of the program's form windows (gui/win32).
inline constexpr const char* kFormClass = "UniqueInstanceForm";

class WineSession {
 public:
  // The session of this test program, set up on first use.
  static WineSession& Get();

  // Empty when the Windows build is there; else why the tests cannot run.
  const std::string& MissingBuild() const { return FMissingBuild; }
  // Empty when Wine runs; else what went wrong setting it up.
  const std::string& SetupError() const { return FSetupError; }

  const std::string& Arch() const { return FArch; }
  const std::string& Program() const { return FProgram; }
  // A test helper program of the Windows build (tests/windows/NAME.exe).
  std::string Helper(const std::string& name) const { return FBuildDir + "/tests/windows/" + name + ".exe"; }
  // A path as a Windows program in the prefix sees it (drive Z: is /).
  static std::string WindowsPath(const std::string& unixPath);

  // Starts a Windows program under Wine; args as the program's argv, env and
  // group as for ChildProcess (WINEDEBUG=+relay, say; Group::Own for a
  // program the test stops).
  std::unique_ptr<testing_support::ChildProcess> Start(
      const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
      testing_support::ChildProcess::Group group = testing_support::ChildProcess::Group::Shared) const;
  // As Start, in the working directory dir (a Unix path; Wine gives the
  // program its Windows name).
  std::unique_ptr<testing_support::ChildProcess> StartIn(
      const std::string& dir, const std::string& exe, const std::vector<std::string>& args,
      const std::vector<std::string>& env = {},
      testing_support::ChildProcess::Group group = testing_support::ChildProcess::Group::Shared) const;
  // Runs the test client with commands to its end; its output lines, without
  // line ends. A client failure ends in a line "error ...".
  std::vector<std::string> Client(const std::vector<std::string>& commands, int* exitCode = nullptr) const;

  ~WineSession();

 private:
  WineSession();
  void MakePrefix();

  std::string FArch, FLoader, FBuildDir, FProgram, FClient;
  std::string FMissingBuild, FSetupError;
  std::string FOwnedDir;  // a prefix this session made and removes
};

// The environment entries that make a Wine program run under the ANSI code
// page codePage: 1252 (western), 1251 (Cyrillic) or 932 (Japanese), by
// the locale Wine takes it from (made by the build with localedef), and
// UI_TEST_CODEPAGE, with which a Windows test program checks that it got
// it (GetACP(); tests/windows/winmsg_support.h).
std::vector<std::string> CodePageEnvironment(unsigned codePage);

// A limit for a wait on a Windows program: base, multiplied by
// UI_TEST_TIME_SCALE where every start is slow (an emulated machine).
std::chrono::milliseconds Limit(std::chrono::milliseconds base);

// The value after "name " in the first line that starts so, else nothing.
std::string Field(const std::vector<std::string>& lines, const std::string& name);
// The values after "name " in every line that starts so, in order.
std::vector<std::string> Fields(const std::vector<std::string>& lines, const std::string& name);
// An EDIT control's text as lines (it breaks them with CR LF).
std::vector<std::string> EditLines(const std::string& text);
// A listing of the program's memo: the heading, the count line and one line
// per parameter.
std::vector<std::string> Listing(const std::string& heading, const std::vector<std::string>& params);
// Lines joined, each ended by a line feed: for failure messages.
std::string Joined(const std::vector<std::string>& lines);

// examples/ configured in buildDir with the mingw-w64 tool chain of the
// session's build, against that build installed into stageDir. Empty when
// it went ahead (a step that fails fails the test); else why it cannot:
// there is no tool chain (the emulated guest that runs the 32-bit build
// has none) or no build tree to install.
std::string ConfigureExamples(const WineSession& wine, const std::string& stageDir, const std::string& buildDir);

}  // namespace wine_support
