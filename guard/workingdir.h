// The process's working directory, as the system gives it (8-bit text).
#pragma once

#include <string>

namespace uniqueinstance {

// Empty when the system cannot say (the directory was removed, say).
std::string CurrentDirectory();

}  // namespace uniqueinstance
