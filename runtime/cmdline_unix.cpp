/*
 * Fills in the command line on Unix, taking the program path from /proc/self/exe or, when that
 * link cannot be read, from argv[0].
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "runtime/cmdline.h"

namespace runtime {

void InitCommandLine(int argc, char** argv) {
  std::string path;
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    // readlink writes no terminating NUL, so the length must come from its result.
    path.assign(buf, static_cast<std::size_t>(n));
  } else if (argc > 0 && argv[0]) {
    char* resolved = realpath(argv[0], nullptr);
    path = resolved ? resolved : argv[0];
    free(resolved);
  }
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  SetCommandLine(std::move(path), std::move(params));
}

}  // namespace runtime
