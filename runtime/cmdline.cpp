/*
 * Holds the program path and parameters that SetCommandLine installs, and cuts a raw Windows
 * command line into such parameters. Until SetCommandLine runs, ParamCount is 0 and ParamStr(0) is
 * empty.
 */
#include "runtime/cmdline.h"

#include <utility>

namespace runtime {
namespace {
std::string gProgramPath;
std::vector<std::string> gParams;

bool IsBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
}  // namespace

int ParamCount() { return static_cast<int>(gParams.size()); }

std::string ParamStr(int i) {
  if (i == 0) return gProgramPath;
  if (i < 0 || i > ParamCount()) return {};
  // The list leaves the program out, so parameter 1 sits at index 0.
  return gParams[static_cast<std::size_t>(i - 1)];
}

void SetCommandLine(std::string programPath, std::vector<std::string> params) {
  gProgramPath = std::move(programPath);
  gParams = std::move(params);
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  // IsBlank does not count byte 0 as a separator, so without this cut a NUL would end up inside a
  // token.
  if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::string token;
    bool quoted = false;
    // For app "a b"c "" the tokens are app, then a bc, then an empty one; an unclosed quote runs
    // to the end of the line.
    while (i < n) {
      char c = line[i];
      if (IsBlank(c) && !quoted) break;
      if (c == '"') {
        if (i + 1 < n && line[i + 1] == '"')
          ++i;  // a pair of quotes is dropped without switching
        else
          quoted = !quoted;
      } else {
        token += c;
      }
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  // The first token is the program name, which parameter 0 replaces.
  if (!tokens.empty()) tokens.erase(tokens.begin());
  return tokens;
}

}  // namespace runtime
