/*
 * Turns an errno value into the C library's description of it.
 */
#include <cstring>

#include "runtime/syserror.h"

namespace runtime {

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace runtime
