#include "tests/windows/codepages.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "tests/common/shell.h"

namespace wine_support {
namespace {

struct Locale {
  unsigned codePage;
  const char* name;  // a locale of glibc's, in UTF-8
};

// UTF-8 locales, so that the Unix side of the process keeps its bytes; Wine
// picks the ANSI code page of the language and region.
constexpr Locale kLocales[] = {{1252, "en_US"}, {1251, "ru_RU"}, {932, "ja_JP"}};

const Locale& LocaleOf(unsigned codePage) {
  for (const Locale& locale : kLocales)
    if (locale.codePage == codePage) return locale;
  throw std::invalid_argument("no locale for code page " + std::to_string(codePage));
}

}  // namespace

std::vector<unsigned> CodePages::Known() {
  std::vector<unsigned> pages;
  for (const Locale& locale : kLocales) pages.push_back(locale.codePage);
  return pages;
}

CodePages& CodePages::Get() {
  static CodePages pages;
  return pages;
}

CodePages::CodePages() {
  std::string pattern = (std::filesystem::temp_directory_path() / "uniqueinstance-locales.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    FSetupError = "no temporary directory for the locales";
    return;
  }
  FDir = pattern;
  for (const Locale& locale : kLocales) {
    int status = -1;
    const std::string output =
        testing_support::RunCommand("localedef -i " + std::string(locale.name) + " -f UTF-8 " +
                                        testing_support::ShellQuote(FDir + "/" + locale.name + ".UTF-8") + " 2>&1",
                                    &status);
    // localedef answers 1 for warnings it still made the locale despite.
    if (!std::filesystem::exists(FDir + "/" + locale.name + ".UTF-8/LC_CTYPE")) {
      FSetupError = "localedef -i " + std::string(locale.name) + " failed (" + std::to_string(status) + "): " + output;
      return;
    }
  }
}

CodePages::~CodePages() {
  if (FDir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

std::vector<std::string> CodePages::Environment(unsigned codePage) const {
  const Locale& locale = LocaleOf(codePage);
  return {"LOCPATH=" + FDir, "LC_ALL=" + std::string(locale.name) + ".UTF-8",
          "UI_TEST_CODEPAGE=" + std::to_string(codePage)};
}

}  // namespace wine_support
