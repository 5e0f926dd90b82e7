#include <windows.h>

#include "runtime/cmdline.h"

namespace runtime {

void InitCommandLine(int, char**) {
  // The module's full path; grow the buffer until it fits.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const char* line = GetCommandLineA();
  SetCommandLine(std::move(path), SplitCommandLine(line ? line : ""));
}

}  // namespace runtime
