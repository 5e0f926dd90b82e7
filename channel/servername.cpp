#include "channel/servername.h"

#include <algorithm>
#include <cstdint>

namespace channel {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t AddBytes(std::uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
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
  const std::string_view separator("\0", 1);
  return Hex(AddBytes(AddBytes(AddBytes(kFnvOffsetBasis, scope), separator), name));
}

std::string ReadablePart(std::string_view name, std::size_t maxLength) {
  std::string readable(name.substr(0, std::min(name.size(), maxLength)));
  std::replace_if(
      readable.begin(), readable.end(), [](char c) { return !IsReadable(c); }, '_');
  return readable;
}

}  // namespace channel
