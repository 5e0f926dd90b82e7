// How a server's name becomes the names that running instances meet at: the
// Unix transport's file names (ipcpath_unix.h) and the Win32 transport's
// mutex name. Each is a readable part of the name, for people looking at
// the system, and a 64-bit FNV-1a hash that tells names apart. Every
// instance, old or new, must arrive at the same names from the same server
// name, so neither the hash nor the filter may ever change.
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

}  // namespace channel
