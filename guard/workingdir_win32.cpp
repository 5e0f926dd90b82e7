#include <windows.h>

#include <string>

#include "guard/workingdir.h"

namespace uniqueinstance {

std::string CurrentDirectory() {
  // The size asked for includes the terminating zero; the length given back
  // does not, and may have grown in between.
  for (;;) {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    std::string path(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, path.data());
    if (length == 0) return {};
    if (length < needed) {
      path.resize(length);
      return path;
    }
  }
}

}  // namespace uniqueinstance
