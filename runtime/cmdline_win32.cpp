#include <windows.h>

#include "runtime/cmdline.h"
#include "runtime/widetext_win32.h"

namespace runtime {

void InitCommandLine(int, char**) {
  // The module's full path; grow the buffer until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The parameters are 8-bit text in the process code page (UTF-8 under the
  // program's manifest), as GetCommandLineA gives them, but converted from
  // the command line the user typed without the system's best fit: that
  // would turn a fullwidth quote or backslash into one that splits.
  const unsigned codePage = ProcessCodePage();
  const wchar_t* line = GetCommandLineW();
  SetCommandLine(CodePageFromWide(codePage, path), SplitCommandLine(CodePageFromWide(codePage, line ? line : L"")));
}

}  // namespace runtime
