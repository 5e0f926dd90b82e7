/*
 * Converts text through two helpers that call the Windows function twice, first to measure the
 * result and then to fill it. Lengths are passed explicitly, so the input needs no terminating
 * null and none is counted in the output. Empty input and a failed measurement both give an empty
 * string.
 */
#include "runtime/widetext_win32.h"

#include <windows.h>

#include <cstdlib>

namespace runtime {

namespace {

std::string Narrow(UINT codePage, DWORD flags, std::wstring_view text) {
  // Windows treats a length of 0 as an error, so empty text returns before the call.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Widen(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), size);
  return out;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view text) { return Narrow(CP_UTF8, 0, text); }

std::wstring WideFromUtf8(std::string_view text) { return Widen(CP_UTF8, text); }

unsigned ProcessCodePage() { return GetACP(); }

unsigned SystemCodePage() {
  wchar_t digits[8] = L"";
  // The code page arrives as decimal digits, such as "1252"; if the query fails or yields 0, the
  // process code page is used instead.
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, digits, 8) > 0) {
    const unsigned long codePage = std::wcstoul(digits, nullptr, 10);
    if (codePage != 0) return static_cast<unsigned>(codePage);
  }
  return GetACP();
}

std::string CodePageFromWide(unsigned codePage, std::wstring_view text) {
  // UTF-8 holds every character and takes no such flag.
  if (codePage == CP_UTF8) return Narrow(CP_UTF8, 0, text);
  // Empty text also gives an empty result; if an earlier ERROR_INVALID_FLAGS is still set then,
  // the second call just returns empty again.
  std::string out = Narrow(codePage, WC_NO_BEST_FIT_CHARS, text);
  // The few code pages that take no flags (ISO-2022, say) have no best fit
  // either.
  if (out.empty() && GetLastError() == ERROR_INVALID_FLAGS) out = Narrow(codePage, 0, text);
  return out;
}

std::wstring WideFromCodePage(unsigned codePage, std::string_view text) { return Widen(codePage, text); }

}  // namespace runtime
