// The Windows command-line splitter (runtime/cmdline.h). Any line splits
// without a crash into parameters that hold neither a double quote (quotes
// only switch quoting) nor a NUL (the line ends there), and a line without
// quotes splits exactly at its runs of blanks (bytes 1..32). And a list of
// parameters written as a command line by the splitting rules, quoted in
// any of the ways they allow, splits back into the same list.
//
// The program has no quoting of its own to test against (on Windows the
// system hands it the line as typed), so the quoting here follows the
// rules the splitter documents: a quoted stretch keeps its blanks, an
// empty parameter is a pair of quotes, and since a quote is never text and
// there is no escape, no parameter can hold one.
//
// Input: the whole of it is the line; read again from the front, it is the
// list: per parameter, a byte choosing its quoting and its text (up to a
// NUL; quotes dropped), then the blanks that separate it from the next.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cmdline.h"

namespace {

using Params = std::vector<std::string>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command line: %s\n", what);
  std::abort();
}

bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// Split at runs of blanks, the program name dropped: what a line without
// quotes must give.
Params SplitAtBlanks(std::string_view line) {
  Params words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    words.emplace_back(line.substr(start, i - start));
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

void CheckAnyLine(std::string_view line) {
  const Params params = runtime::SplitCommandLine(line);
  for (const std::string& p : params)
    if (p.find('"') != std::string::npos || p.find('\0') != std::string::npos)
      Fail("a parameter holds a quote or a NUL");
  std::string_view upToNul = line.substr(0, line.find('\0'));
  if (upToNul.find('"') == std::string_view::npos && params != SplitAtBlanks(upToNul))
    Fail("a line without quotes does not split at its blanks");
}

enum class Quoting { AsNeeded, Whole, BlankRuns, ByTurns };

// Writes p so that the splitter reads it back as one parameter.
std::string Quote(const std::string& p, Quoting quoting) {
  bool hasBlank = false;
  for (char c : p) hasBlank |= IsBlank(c);
  if (p.empty()) return "\"\"";
  switch (quoting) {
    case Quoting::AsNeeded:
      return hasBlank ? "\"" + p + "\"" : p;
    case Quoting::Whole:
      return "\"" + p + "\"";
    case Quoting::BlankRuns: {  // a"  "b: only the blanks quoted
      std::string out;
      for (std::size_t i = 0; i < p.size();) {
        if (!IsBlank(p[i])) {
          out += p[i++];
          continue;
        }
        out += '"';
        while (i < p.size() && IsBlank(p[i])) out += p[i++];
        out += '"';
      }
      return out;
    }
    case Quoting::ByTurns: {  // "a"b"c"d: quoting switched at every other byte, always over blanks
      std::string out;
      bool open = false;
      for (std::size_t i = 0; i < p.size(); ++i) {
        const bool blank = IsBlank(p[i]);
        if (open ? (!blank && i % 2 == 1) : (blank || i % 2 == 1)) {
          out += '"';
          open = !open;
        }
        out += p[i];
      }
      if (open) out += '"';
      return out;
    }
  }
  return p;
}

void CheckRoundTrip(FuzzedDataProvider& input) {
  std::string line = "\"C:\\Program Files\\demo.exe\"";
  Params params;
  while (input.remaining_bytes() > 0 && params.size() < 64) {
    const auto quoting = static_cast<Quoting>(input.ConsumeIntegralInRange<int>(0, 3));
    std::string text = input.ConsumeRandomLengthString(64);
    std::string p;
    for (char c : text)
      if (c != '"' && c != '\0') p += c;
    // One to three blanks between parameters, taken from the input.
    std::string gap;
    for (int n = input.ConsumeIntegralInRange<int>(1, 3); n > 0; --n)
      gap += static_cast<char>(input.ConsumeIntegralInRange<int>(1, 32));
    line += gap + Quote(p, quoting);
    params.push_back(std::move(p));
  }
  if (runtime::SplitCommandLine(line) != params) Fail("quoted parameters do not split back into themselves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckAnyLine(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider input(data, size);
  CheckRoundTrip(input);
  return 0;
}
