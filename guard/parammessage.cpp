/*
 * Joins arguments into parameter message data, splits such data again, and holds the checks for
 * received counts and texts. ParseParams allocates as many entries as count says, so
 * ParamCountCarried has to approve a received count first.
 */
#include "guard/parammessage.h"

namespace uniqueinstance {

std::string FormatParams(const std::vector<std::string>& arguments) {
  std::string data;
  for (const std::string& argument : arguments) {
    data += argument;
    data += kParamSeparator;
  }
  return data;
}

std::vector<std::string> ParseParams(std::int32_t count, std::string_view data) {
  if (count <= 0) return {};
  std::vector<std::string> params(static_cast<std::size_t>(count));
  std::size_t field = 0;
  std::size_t start = 0;
  for (std::size_t sep; (sep = data.find(kParamSeparator, start)) != std::string_view::npos; start = sep + 1) {
    std::string_view text = data.substr(start, sep - start);
    // Count 2 with "a|b|c|" gives "a" and "b|c", so a separator inside the last argument survives;
    // one in an earlier argument shifts the fields after it.
    if (field < params.size()) {
      params[field] = text;
    } else {
      params.back() += kParamSeparator;
      params.back() += text;
    }
    ++field;
  }
  return params;
}

bool ParamCountCarried(std::int32_t count, std::string_view data) {
  if (count < 0 || count > kMaxParamCount) return false;
  std::size_t fields = 0;
  for (char c : data) fields += c == kParamSeparator;
  // With 5 separators, a count of 69 passes and 70 is refused.
  return static_cast<std::size_t>(count) <= fields + kMaxMissingFields;
}

bool IsActivationText(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationText) return false;
  // Bytes above 127 fail either way: negative where char is signed, above '~' where it is not.
  for (char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace uniqueinstance
