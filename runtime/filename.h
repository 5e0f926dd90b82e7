// Parts of a path, by either separator: program paths on Windows use "\",
// and the channel's names are built alike on both platforms.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// What follows the last "/" or "\" (the whole path when there is none).
inline std::string ExtractFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace runtime
