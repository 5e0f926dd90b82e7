/*
 * Derives hash digits, a filtered prefix and a UTF-16 title from a server name, by functions that
 * keep no state between calls. The hash runs bytes through one accumulator and prints it in hex,
 * so several pieces can be chained as one input. The title is built by decoding one sequence at a
 * time and escaping a single byte wherever decoding fails.
 */
#include "channel/servername.h"

#include <algorithm>
#include <cstdint>

namespace channel {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t AddBytes(std::uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    // The cast keeps bytes from 0x80 up from sign-extending where char is signed, which would
    // change the hash between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

// The escape of a byte that a title takes as it is not: U+DC00 + byte.
constexpr char16_t kEscapedByte = 0xDC00;

// The length of the valid UTF-8 sequence at the start of bytes and its code
// point; 0 when it is none (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
std::size_t DecodeOne(std::string_view bytes, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800. F4 90 80 80 gives 0x110000, above the limit.
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

std::string Hex(std::uint64_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string digits(kHashDigits, '0');
  for (std::size_t i = kHashDigits; i-- > 0; value >>= 4) digits[i] = kHex[value & 15];
  return digits;
}

}  // namespace

bool IsReadable(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string HashDigits(std::string_view bytes) { return Hex(AddBytes(kFnvOffsetBasis, bytes)); }

std::string HashDigits(std::string_view scope, std::string_view name) {
  // The explicit length keeps the NUL; without a separator, "ab" + "c" and "a" + "bc" would hash
  // alike.
  const std::string_view separator("\0", 1);
  return Hex(AddBytes(AddBytes(AddBytes(kFnvOffsetBasis, scope), separator), name));
}

std::string ReadablePart(std::string_view name, std::size_t maxLength) {
  std::string readable(name.substr(0, std::min(name.size(), maxLength)));
  std::replace_if(
      readable.begin(), readable.end(), [](char c) { return !IsReadable(c); }, '_');
  return readable;
}

std::u16string WindowTitle(std::string_view name) {
  std::u16string title;
  title.reserve(name.size());
  while (!name.empty()) {
    char32_t point = 0;
    const std::size_t length = DecodeOne(name, point);
    if (length == 0 || point == 0) {
      title += static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(name[0]));
      // Only one byte is dropped, so decoding resumes right behind it: E2 41 becomes U+DCE2, then
      // "A".
      name.remove_prefix(1);
      continue;
    }
    if (point < 0x10000) {
      title += static_cast<char16_t>(point);
    } else {
      // A surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
      title += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      title += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    }
    name.remove_prefix(length);
  }
  return title;
}

}  // namespace channel
