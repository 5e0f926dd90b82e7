/*
 * Asks getcwd with a buffer that doubles from 256 bytes until the path and its terminating zero
 * fit.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "guard/workingdir.h"

namespace uniqueinstance {

std::string CurrentDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size())) {
      path.resize(path.find('\0'));
      return path;
    }
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace uniqueinstance
