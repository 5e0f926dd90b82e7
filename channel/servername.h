// How a server's name becomes the names that running instances meet at: the
// Unix transport's file names (ipcpath_unix.h), the Win32 transport's mutex
// name and its server window's title. A file or mutex name is a readable
// part of the name, for people looking at the system, and a 64-bit FNV-1a
// hash that tells names apart; a window title is the whole name, mapped
// one to one. Every instance, old or new, must arrive at the same names
// from the same server name, so neither the hash, the filter nor the
// mapping may ever change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace channel {

// Length of HashDigits' result.
inline constexpr std::size_t kHashDigits = 16;

// The FNV-1a 64-bit hash of bytes as 16 lowercase hex digits.
std::string HashDigits(std::string_view bytes);
// The same of scope, a NUL byte, then name. Scopes are environment values,
// which hold no NUL, so no two pairs hash the same bytes.
std::string HashDigits(std::string_view scope, std::string_view name);

// Whether c is one of [A-Za-z0-9_-], the bytes a readable part keeps.
bool IsReadable(char c);

// The first maxLength bytes of name with each byte that is not one of
// [A-Za-z0-9_-] replaced by '_': safe in a file name and in a kernel object
// name, never "/", "\" or a leading ".".
std::string ReadablePart(std::string_view name, std::size_t maxLength);

// The title of the Win32 transport's server window for a transport name, as
// UTF-16 that no code page converts: valid UTF-8 decoded; each byte that is
// not part of valid UTF-8 (an overlong or surrogate form, a cut sequence, a
// stray byte) becomes the lone low surrogate U+DC00 + byte, and so does a NUL,
// which a title cannot hold. Decoded text never holds a lone low surrogate,
// so no two names share a title, and an ASCII name without NUL is its own
// title, as peers that look for it by its ANSI title expect.
std::u16string WindowTitle(std::string_view name);

}  // namespace channel
