/*
 * Reads the process's arguments, directory and environment as the system's bytes, with no
 * conversion.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "guard/thisprocess.h"

namespace uniqueinstance {

std::vector<std::string> StartArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string CurrentDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size())) {
      path.resize(path.find('\0'));
      return path;
    }
    // ERANGE means the buffer was too small: it grows from 256 to 512, 1024 and so on.
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
  // A variable set to nothing gives an empty string, not nullopt.
  if (const char* value = std::getenv(name.c_str())) return value;
  return std::nullopt;
}

}  // namespace uniqueinstance
