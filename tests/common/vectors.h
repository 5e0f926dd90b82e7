// The protocol's test vectors (tests/vectors/*.txt; the format is told in
// docs/protocol.md, "Test vectors", and tests/vectors/README.md): a reader
// for their lines, strict, so that a vector the tests cannot read fails
// them instead of being skipped. Header-only: the Linux and Windows tests
// and the fuzz seeds (fuzz/vector_seeds.cpp) read the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// One line of a case other than its bytes: the key, and the rest of the
// line, without a comment.
struct VectorLine {
  std::string key;
  std::string rest;
  int number = 0;  // in the file, from 1
};

struct VectorCase {
  std::string name;
  int number = 0;     // of its "case" line
  std::string bytes;  // of all its "bytes" lines, in order
  std::vector<VectorLine> lines;

  std::vector<const VectorLine*> All(const std::string& key) const {
    std::vector<const VectorLine*> found;
    for (const VectorLine& line : lines)
      if (line.key == key) found.push_back(&line);
    return found;
  }
  const VectorLine* Find(const std::string& key) const {
    for (const VectorLine& line : lines)
      if (line.key == key) return &line;
    return nullptr;
  }
  bool Has(const std::string& key) const { return Find(key) != nullptr; }
};

// Thrown for a file or line that is not of the format.
class VectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace vectors_detail {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line up to a "#" outside a quoted string, without trailing blanks.
inline std::string WithoutComment(const std::string& line) {
  bool quoted = false;
  std::size_t end = line.size();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) {
      end = i;
      break;
    }
  }
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

}  // namespace vectors_detail

// Hex digits, two a byte, blanks allowed between bytes.
inline std::string HexBytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (vectors_detail::IsBlank(text[i])) {
      ++i;
      continue;
    }
    const int high = vectors_detail::HexDigit(text[i]);
    const int low = i + 1 < text.size() ? vectors_detail::HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) throw VectorError("not hex byte digits: " + text.substr(i));
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

// The values of a line: quoted strings ("..." whose only escape is \xHH)
// and bare words (numbers, names), separated by blanks.
struct VectorToken {
  bool quoted = false;
  std::string value;
};
inline std::vector<VectorToken> Tokens(const std::string& text) {
  std::vector<VectorToken> tokens;
  for (std::size_t i = 0; i < text.size();) {
    if (vectors_detail::IsBlank(text[i])) {
      ++i;
      continue;
    }
    VectorToken token;
    if (text[i] == '"') {
      token.quoted = true;
      for (++i;; ++i) {
        if (i >= text.size()) throw VectorError("a string without its closing quote: " + text);
        const char c = text[i];
        if (c == '"') {
          ++i;
          break;
        }
        if (c == '\\') {
          const int high = i + 3 < text.size() && text[i + 1] == 'x' ? vectors_detail::HexDigit(text[i + 2]) : -1;
          const int low = high >= 0 ? vectors_detail::HexDigit(text[i + 3]) : -1;
          if (low < 0) throw VectorError("an escape other than \\xHH: " + text.substr(i));
          token.value += static_cast<char>(high * 16 + low);
          i += 3;
          continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
          throw VectorError("a byte outside printable ASCII in a string (write it \\xHH): " + text);
        token.value += c;
      }
      if (i < text.size() && !vectors_detail::IsBlank(text[i])) throw VectorError("no blank after a string: " + text);
    } else {
      while (i < text.size() && !vectors_detail::IsBlank(text[i])) token.value += text[i++];
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The one quoted string that is the whole of rest.
inline std::string OneString(const VectorLine& line) {
  std::vector<VectorToken> tokens = Tokens(line.rest);
  if (tokens.size() != 1 || !tokens[0].quoted)
    throw VectorError("line " + std::to_string(line.number) + ": one quoted string expected after " + line.key);
  return tokens[0].value;
}

// The decimal integer (a leading "-" allowed) that is the whole of text.
inline std::int64_t Integer(const std::string& text) {
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || text[0] == '+') throw VectorError("not a decimal integer: " + text);
  return value;
}

// The vectors of the text of one file. Lines: "# ..." comments and blank
// lines; "case NAME" begins a case (names are unique in a file); "bytes
// HEX" adds to the case's bytes; every other line is "KEY REST" in the
// case, REST words and strings as Tokens reads them. Throws VectorError for
// anything else.
inline std::vector<VectorCase> ParseVectors(const std::string& text) {
  std::vector<VectorCase> cases;
  std::set<std::string> names;
  std::istringstream in(text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = vectors_detail::WithoutComment(raw);
    std::size_t start = 0;
    while (start < line.size() && vectors_detail::IsBlank(line[start])) ++start;
    if (start == line.size()) continue;
    if (start != 0) throw VectorError("line " + std::to_string(number) + ": starts with a blank");
    const std::size_t blank = line.find_first_of(" \t");
    const std::string key = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank);
    while (!rest.empty() && vectors_detail::IsBlank(rest.front())) rest.erase(0, 1);
    try {
      if (key == "case") {
        if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) throw VectorError("a case has one name");
        if (!names.insert(rest).second) throw VectorError("a second case named " + rest);
        cases.push_back(VectorCase{rest, number, {}, {}});
        continue;
      }
      if (cases.empty()) throw VectorError("a line before the first case");
      if (key == "bytes") {
        cases.back().bytes += HexBytes(rest);
      } else {
        Tokens(rest);  // every line is words and strings, also a reason
        cases.back().lines.push_back(VectorLine{key, rest, number});
      }
    } catch (const VectorError& e) {
      throw VectorError("line " + std::to_string(number) + ": " + e.what());
    }
  }
  return cases;
}

// The vectors of the file at path; throws VectorError when it cannot be
// read or is not of the format.
inline std::vector<VectorCase> ReadVectors(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw VectorError(path + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<VectorCase> cases;
  try {
    cases = ParseVectors(text.str());
  } catch (const VectorError& e) {
    throw VectorError(path + ": " + e.what());
  }
  // A file that lost its cases would check nothing.
  if (cases.empty()) throw VectorError(path + ": no cases");
  return cases;
}

// Where the vectors are: tests/vectors in the source tree, whose path the
// build passes as UI_SOURCE_DIR (for a test under Wine, by the drive that
// maps "/": tests/windows/windows_tests.cmake).
inline std::string VectorPath(const std::string& sourceDir, const std::string& file) {
  return sourceDir + "/tests/vectors/" + file;
}

// The cases of tests/vectors/<file> in the source tree at sourceDir; throws
// VectorError as ReadVectors does, which fails the test that asked.
inline std::vector<VectorCase> ReadVectorFile(const std::string& sourceDir, const std::string& file) {
  return ReadVectors(VectorPath(sourceDir, file));
}

// A signed 32-bit value (a message type); throws VectorError for one that
// does not fit.
inline std::int32_t Int32(const std::string& text) {
  const std::int64_t value = Integer(text);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    throw VectorError("outside 32 bits: " + text);
  return static_cast<std::int32_t>(value);
}

// The keys a file's cases may have, to catch a misspelt one.
inline void CheckKeys(const VectorCase& c, const std::set<std::string>& known) {
  for (const VectorLine& line : c.lines)
    if (!known.count(line.key))
      throw VectorError("case " + c.name + ", line " + std::to_string(line.number) + ": unknown key " + line.key);
}

}  // namespace testing_support
