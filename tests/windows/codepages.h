// Windows programs under Wine with the ANSI code page of a test's choice.
// Wine takes a process's code page from its Unix locale (LC_ALL): ja_JP
// gives 932, ru_RU 1251, en_US 1252. A machine may have none of these
// installed; localedef makes them into a directory of the test's own, and
// LOCPATH points the process there. A Windows program can check what it got
// with GetACP() (the driver passes the code page it asked for as
// UI_TEST_CODEPAGE, tests/windows/winmsg_support.h).
#pragma once

#include <string>
#include <vector>

namespace wine_support {

class CodePages {
 public:
  // The code pages there are locales for: 1252, 1251, 932.
  static std::vector<unsigned> Known();

  // Makes the locales (about a second each) into a temporary directory,
  // once per process, on first use; it goes when the process ends.
  static CodePages& Get();

  // Empty when the locales were made; else what went wrong.
  const std::string& SetupError() const { return FSetupError; }
  // The environment (NAME=VALUE) that has a Wine process use codePage,
  // UI_TEST_CODEPAGE with it.
  std::vector<std::string> Environment(unsigned codePage) const;

  ~CodePages();

 private:
  CodePages();

  std::string FDir, FSetupError;
};

}  // namespace wine_support
