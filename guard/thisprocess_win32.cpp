#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "guard/thisprocess.h"
#include "runtime/widetext_win32.h"

namespace uniqueinstance {

namespace {

// The arguments of a command line after the program name, by the C
// run-time's rules: arguments part at spaces and tabs outside quotes; a
// double quote starts or ends quoting and is dropped, but two inside
// quotes give one; backslashes are themselves, except before a double
// quote: each pair gives one, and an odd one makes the quote a character.
// The program name ends at the first space or tab, or, quoted, at the next
// double quote, with no escapes.
std::vector<std::wstring> SplitArguments(std::wstring_view line) {
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) { return at < line.size() && (line[at] == L' ' || line[at] == L'\t'); };
  if (i < line.size() && line[i] == L'"') {
    const std::size_t end = line.find(L'"', 1);
    i = end == std::wstring_view::npos ? line.size() : end + 1;
  }
  while (i < line.size() && !blank(i)) ++i;
  std::vector<std::wstring> arguments;
  for (;;) {
    while (blank(i)) ++i;
    if (i >= line.size()) return arguments;
    std::wstring argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] == L'\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == L'\\') ++count, ++i;
        if (i < line.size() && line[i] == L'"') {
          argument.append(count / 2, L'\\');
          if (count % 2 == 1) argument += line[i++];
        } else {
          argument.append(count, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          argument += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace

std::vector<std::string> StartArguments(int argc, char** argv) {
  // main's argv went through the code page. Each argument that is one of
  // the C run-time's own (in their order: a program may have taken some
  // out, or passed a part of them) is read from the wide command line,
  // which the run-time split by the same rules; any other is text in the
  // process code page.
  std::vector<std::wstring> wide;
  if (const wchar_t* line = GetCommandLineW(); line && __argv) wide = SplitArguments(line);
  const bool aligned = __argv && __argc >= 1 && wide.size() == static_cast<std::size_t>(__argc - 1);
  const unsigned codePage = runtime::ProcessCodePage();
  std::vector<std::string> arguments;
  int next = 1;  // the run-time's next argument that may match
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] ? argv[i] : "";
    int found = aligned ? next : __argc;
    while (found < __argc && (!__argv[found] || std::string_view(__argv[found]) != argument)) ++found;
    if (found < __argc) {
      arguments.push_back(runtime::Utf8FromWide(wide[static_cast<std::size_t>(found - 1)]));
      next = found + 1;
    } else {
      arguments.push_back(codePage == CP_UTF8 ? std::string(argument)
                                              : runtime::Utf8FromWide(runtime::WideFromCodePage(codePage, argument)));
    }
  }
  return arguments;
}

std::string CurrentDirectory() {
  // The size asked for includes the terminating zero; the length given back
  // does not, and may have grown in between.
  for (;;) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return {};
    std::wstring path(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, path.data());
    if (length == 0) return {};
    if (length < needed) {
      path.resize(length);
      return runtime::Utf8FromWide(path);
    }
  }
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const std::wstring wideName = runtime::WideFromUtf8(name);
  for (DWORD size = 256;;) {
    std::wstring value(size, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (length < size) {
      value.resize(length);
      return runtime::Utf8FromWide(value);
    }
    size = length;  // the size needed, the terminating zero included
  }
}

}  // namespace uniqueinstance
