// Prints main's arguments as the C run-time made them of the command line,
// and the arguments of the request that ThisStart makes of the same argc
// and argv, each list as "argv HEX,HEX,..." and "request HEX,HEX,..."
// (thisstart_test starts it with exact command lines).
#include <cstdio>
#include <string>
#include <vector>

#include "guard/guard.h"
#include "tests/common/text.h"

namespace {

void PrintList(const char* name, const std::vector<std::string>& values) {
  std::string line = name;
  line += ' ';
  for (std::size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + testing_support::HexEncode(values[i]);
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  PrintList("argv", std::vector<std::string>(argv + 1, argv + argc));
  PrintList("request", uniqueinstance::ThisStart(argc, argv).arguments);
  return 0;
}
