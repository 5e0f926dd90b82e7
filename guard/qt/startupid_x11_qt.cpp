#include "guard/qt/startupid_x11_qt.h"

#include <limits>

namespace uniqueinstance::qt {
namespace {

// What a launcher puts between its own part of the id and the time.
constexpr std::string_view kTimeMarker = "_TIME";

}  // namespace

std::optional<std::uint32_t> StartupIdTime(std::string_view id) {
  const std::size_t marker = id.rfind(kTimeMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(marker + kTimeMarker.size());
  if (digits.empty()) return std::nullopt;
  std::uint64_t time = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    time = time * 10 + static_cast<std::uint64_t>(c - '0');
    if (time > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (time == 0) return std::nullopt;
  return static_cast<std::uint32_t>(time);
}

std::string StartupRemoveMessage(std::string_view id) {
  // A value with a space, a quote or a backslash goes in quotes, those two
  // escaped with a backslash; anything else stands as it is.
  const bool quote = id.find_first_of(" \"\\") != std::string_view::npos;
  std::string message = "remove: ID=";
  if (quote) message += '"';
  for (char c : id) {
    if (quote && (c == '"' || c == '\\')) message += '\\';
    message += c;
  }
  if (quote) message += '"';
  return message;
}

}  // namespace uniqueinstance::qt
