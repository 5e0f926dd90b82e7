// Text as the tests read it from programs and controls: lines, and bytes
// as hexadecimal text (how helper processes report binary data on a text
// line). Header-only: Linux and Windows programs use it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// text cut at each separator: "a|b" is {"a", "b"}, "a|" is {"a", ""} and ""
// no piece at all. How the text of a multi-line control divides into its
// lines, a last empty one included.
inline std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + separator.size();
  }
}

// A program's output as lines: each ends at a line feed, and a last line
// without one counts too ("a\nb" and "a\nb\n" are both {"a", "b"}).
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines = Split(text, "\n");
  if (!lines.empty() && text.back() == '\n') lines.pop_back();
  return lines;
}

// The lines of a program's output that begin with prefix.
inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines = SplitLines(text);
  std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(prefix); });
  return lines;
}

inline std::string HexEncode(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string HexDecode(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return out;
}

// A 64-bit FNV-1a hash of bytes in hexadecimal: how helper processes report
// messages too large to print.
inline std::string Fnv1aHex(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += digits[(hash >> shift) & 15];
  out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  return out;
}

}  // namespace testing_support
