// Runs one Windows test program of the Windows build under Wine, for ctest:
//   wine_run NAME [ARGS...]
// NAME.exe is looked up in the build's tests/windows/ (see WineSession for the
// build and the prefix). Its output is passed through and its exit code
// returned; 77 (ctest's skip code here) when there is no Windows build.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "tests/windows/wine.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) {
    std::cerr << "usage: wine_run NAME [ARGS...]\n";
    return 2;
  }
  int code = 1;
  {
    wine_support::WineSession& wine = wine_support::WineSession::Get();
    if (!wine.MissingBuild().empty()) {
      std::cout << "skipped, no Windows build: " << wine.MissingBuild() << "\n";
      return 77;
    }
    if (!wine.SetupError().empty()) {
      std::cerr << wine.SetupError() << "\n";
      return 1;
    }
    const std::string exe = wine.Helper(argv[1]);
    if (!std::filesystem::exists(exe)) {
      std::cerr << exe << " is not built: the Windows build is older than these tests (cmake --build --preset "
                << wine.Arch() << ")\n";
      return 1;
    }
    auto program = wine.Start(exe, std::vector<std::string>(argv + 2, argv + argc));
    std::optional<int> status = program->Wait(wine_support::Limit(540s));
    std::cout << program->Stdout();
    std::cerr << program->Stderr();
    if (!status) std::cerr << argv[1] << " did not end in time\n";
    code = status.value_or(1);
  }
  return code;
}
