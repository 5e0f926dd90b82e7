// Text between the wide (UTF-16) functions of Windows and 8-bit text:
// UTF-8, or a code page. Private to the libraries.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);
// UTF-8 to UTF-16; a byte that is no part of UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

// The process code page (GetACP), which a manifest may make UTF-8; and the
// system's, which every program without such a manifest has.
unsigned ProcessCodePage();
unsigned SystemCodePage();

// UTF-16 to 8-bit text of codePage. A character the code page lacks
// becomes "?", never a lookalike (a fullwidth quote stays no quote).
std::string CodePageFromWide(unsigned codePage, std::wstring_view text);
// 8-bit text of codePage to UTF-16.
std::wstring WideFromCodePage(unsigned codePage, std::string_view text);

}  // namespace runtime
