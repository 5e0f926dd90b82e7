/*
 * Finds the Wine loader and the Windows build once per process, then starts Windows programs
 * through them and reads what they print. Get builds the session on its first call; the
 * constructor settles architecture, loader and build folder, and leaves a reason in FMissingBuild
 * or FSetupError when a check fails, which the fixtures read before starting anything. Settings
 * reach Wine through this process's own environment, so they must be in place before the first
 * Start. Client runs the test client on top of Start, and Field and Fields pick values out of its
 * lines. The destructor stops Wine and deletes the prefix only if MakePrefix made it.
 */
#include "tests/windows/wine.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/shell.h"
#include "tests/common/text.h"
#include "tests/common/time_scale.h"

namespace wine_support {
namespace {

using testing_support::RunCommand;

// An unset variable and an empty one look the same, so either makes the constructor fall back to
// its default.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs call after sourcing scripts/lib/windows.sh, so that the tests take
// Wine's settings from the same steps as the scripts; what it prints comes
// back as lines.
std::vector<std::string> WindowsScript(const std::string& call, int* status = nullptr) {
  // Quoted twice: the path for the inner shell, the whole text for the outer one. call goes in as
  // shell code, so callers quote its arguments themselves.
  const std::string script = std::string(UI_SOURCE_DIR) + "/scripts/lib/windows.sh";
  return testing_support::SplitLines(
      RunCommand("bash -c " + testing_support::ShellQuote(". " + testing_support::ShellQuote(script) + " && " + call) +
                     " 2>/dev/null",
                 status));
}

std::string FirstLine(std::vector<std::string> lines) { return lines.empty() ? "" : lines.front(); }

}  // namespace

WineSession& WineSession::Get() {
  static WineSession session;
  return session;
}

// The order matters: the loader and the build folder are both derived from FArch. The first failed
// check returns, so at most one of the two messages is set here, and no prefix is made for a
// session that cannot run.
WineSession::WineSession() {
  FArch = Env("UI_WINDOWS_ARCH");
  // 32-bit Wine needs a kernel that runs 32-bit x86 code; some virtual
  // machines' kernels do not, and then the 64-bit build stands in.
  if (FArch.empty()) FArch = FirstLine(WindowsScript("ui_windows_arch"));
  FLoader = Env("UI_WINE");
  if (FLoader.empty()) FLoader = FirstLine(WindowsScript("ui_wine_loader " + testing_support::ShellQuote(FArch)));
  FBuildDir = Env("UI_WINDOWS_BUILD_DIR");
  if (FBuildDir.empty()) FBuildDir = std::string(UI_SOURCE_DIR) + "/build/" + FArch;
  FProgram = FBuildDir + "/app/uniqueinstance-demo.exe";
  FClient = FBuildDir + "/tests/windows/wintestclient.exe";
  for (const std::string& file : {FProgram, FClient, Helper("gui_probe")}) {
    if (std::filesystem::exists(file)) continue;
    // The text serves both outcomes: in FMissingBuild it makes the fixtures skip, in FSetupError
    // it makes them fail.
    const std::string build = file + " is not built (cmake --preset " + FArch + " && cmake --build --preset " + FArch +
                              "; scripts/lib/windows.sh: ui_build_windows)";
    // A 32-bit build that this machine cannot run is no reason to skip.
    if (FArch != "win32" &&
        std::filesystem::exists(std::string(UI_SOURCE_DIR) + "/build/win32/app/uniqueinstance-demo.exe"))
      FSetupError = "this machine cannot run 32-bit Windows programs under Wine, and " + build;
    else
      FMissingBuild = build;
    return;
  }
  if (!testing_support::HasDisplay()) {
    FSetupError = "Wine needs an X display: set DISPLAY (scripts/test starts Xvfb -noreset)";
    return;
  }
  // access does no PATH search, so FLoader has to be a path; an empty one fails here too.
  if (access(FLoader.c_str(), X_OK) != 0) {
    FSetupError = FLoader + " is missing (scripts/lib/windows.sh: ui_install_windows_deps)";
    return;
  }
  // A prefix given from outside is used as it is, and FOwnedDir stays empty so that the destructor
  // leaves it alone.
  if (Env("WINEPREFIX").empty()) MakePrefix();
  // The last argument 0 keeps a WINEDEBUG the caller has already set.
  setenv("WINEDEBUG", "-all", 0);
}

void WineSession::MakePrefix() {
  // The prefix's settings come back as lines.
  int status = -1;
  // The script's own output is sent to stderr, so that stdout holds just the three printf lines in
  // a known order.
  std::vector<std::string> lines =
      WindowsScript("ui_wine_prefix_start " + FArch +
                        " >&2 && printf '%s\\n' \"$UI_WINE_PREFIX_OWNED\" \"$WINEPREFIX\" \"$WINEDLLOVERRIDES\"",
                    &status);
  // Pads with empty strings when the script failed early, so the references below have elements to
  // bind to.
  lines.resize(3);
  const std::string &owned = lines[0], &prefix = lines[1], &overrides = lines[2];
  if (status != 0 || prefix.empty()) {
    FSetupError = "could not make a Wine prefix (ui_wine_prefix_start " + FArch + ")";
    return;
  }
  // Set only after success: this is the folder the destructor deletes with all its contents.
  FOwnedDir = owned;
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEARCH", FArch.c_str(), 1);
  setenv("WINEDLLOVERRIDES", overrides.c_str(), 1);
}

WineSession::~WineSession() {
  if (FOwnedDir.empty()) return;
  // -k ends the prefix's server and -w waits until it is gone, so nothing still writes there
  // during the removal. Both find the server by the WINEPREFIX that MakePrefix set.
  RunCommand("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(FOwnedDir, ec);
}

std::string WineSession::WindowsPath(const std::string& unixPath) {
  // A relative path is taken from the test's working directory: in /tmp, "a/../b" becomes
  // "Z:\tmp\b".
  std::string path = "Z:" + std::filesystem::absolute(unixPath).lexically_normal().string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::unique_ptr<testing_support::ChildProcess> WineSession::Start(const std::string& exe,
                                                                  const std::vector<std::string>& args,
                                                                  const std::vector<std::string>& env,
                                                                  testing_support::ChildProcess::Group group) const {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<testing_support::ChildProcess>(FLoader, argv, env, group);
}

std::unique_ptr<testing_support::ChildProcess> WineSession::StartIn(const std::string& dir, const std::string& exe,
                                                                    const std::vector<std::string>& args,
                                                                    const std::vector<std::string>& env,
                                                                    testing_support::ChildProcess::Group group) const {
  // env changes the folder and then becomes the loader, so waiting and signals reach Wine itself.
  // The folder is part of one argument and needs no quoting for spaces.
  std::vector<std::string> argv{"--chdir=" + dir, FLoader, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<testing_support::ChildProcess>("/usr/bin/env", argv, env, group);
}

std::vector<std::string> CodePageEnvironment(unsigned codePage) {
  // Pages other than 1251 and 932 get the western locale, so a new page needs its own here.
  const char* locale = codePage == 1251 ? "ru_RU.UTF-8" : codePage == 932 ? "ja_JP.UTF-8" : "en_US.UTF-8";
  return {std::string("LOCPATH=") + UI_WINE_LOCALES_DIR, std::string("LC_ALL=") + locale,
          "UI_TEST_CODEPAGE=" + std::to_string(codePage)};
}

std::vector<std::string> WineSession::Client(const std::vector<std::string>& commands, int* exitCode) const {
  auto client = Start(FClient, commands);
  std::optional<int> code = client->Wait(Limit(std::chrono::seconds(120)));
  // -1 stands for a client still running at the limit.
  if (exitCode) *exitCode = code.value_or(-1);
  // Its lines end in CR LF (a Windows program's text mode).
  std::vector<std::string> lines = testing_support::SplitLines(client->Stdout());
  for (std::string& line : lines)
    if (line.ends_with('\r')) line.pop_back();
  if (!code) lines.push_back("error the client did not finish");
  return lines;
}

// With a scale of 4, Limit(30s) gives 120 s.
std::chrono::milliseconds Limit(std::chrono::milliseconds base) { return base * testing_support::TimeScale(); }

std::vector<std::string> Fields(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> values;
  // The space after the name keeps "exit" from matching "exits"; "windows 0 1" yields "0 1".
  for (const std::string& line : lines)
    if (line.rfind(name + " ", 0) == 0) values.push_back(line.substr(name.size() + 1));
  return values;
}

std::vector<std::string> EditLines(const std::string& text) { return testing_support::Split(text, "\r\n"); }

// Listing("FormCreate", {"two"}) gives FormCreate, ParamCount: 1 and Parameter 1/1: "two". Values
// are not escaped.
std::vector<std::string> Listing(const std::string& heading, const std::vector<std::string>& params) {
  const std::string count = std::to_string(params.size());
  std::vector<std::string> lines{heading, "ParamCount: " + count};
  for (std::size_t i = 0; i < params.size(); ++i)
    lines.push_back("Parameter " + std::to_string(i + 1) + "/" + count + ": \"" + params[i] + "\"");
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A missing line and an empty value both give ""; Fields tells them apart by its size.
std::string Field(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines)
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

std::string ConfigureExamples(const WineSession& wine, const std::string& stageDir, const std::string& buildDir) {
  using testing_support::MustRun;
  using testing_support::ShellQuote;
  const bool is32 = wine.Arch() == "win32";
  const std::string compiler = std::string(is32 ? "i686" : "x86_64") + "-w64-mingw32-g++";
  // Two steps up from BUILD/app/uniqueinstance-demo.exe is BUILD.
  const std::string windowsBuild = std::filesystem::path(wine.Program()).parent_path().parent_path().string();
  int status = -1;
  RunCommand("command -v " + compiler + " >/dev/null", &status);
  if (status != 0 || !std::filesystem::exists(windowsBuild + "/cmake_install.cmake"))
    return "no " + compiler + " or no Windows build tree at " + windowsBuild + " to install";
  // The install comes first because the configure step below looks for the package inside
  // stageDir.
  MustRun("cmake --install " + ShellQuote(windowsBuild) + " --prefix " + ShellQuote(stageDir));
  // The tool chain file confines package searches to the tool chain's
  // root, so the package is named by its folder.
  MustRun("cmake -G Ninja -S " + ShellQuote(std::string(UI_SOURCE_DIR) + "/examples") + " -B " + ShellQuote(buildDir) +
          " -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=" +
          ShellQuote(std::string(UI_SOURCE_DIR) + "/cmake/toolchain-mingw" + (is32 ? "32" : "64") + ".cmake") +
          " -DUniqueInstance_DIR=" + ShellQuote(stageDir + "/lib/cmake/UniqueInstance"));
  return "";
}

}  // namespace wine_support
