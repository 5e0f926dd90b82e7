/*
 * Turns a system error number into the C library's text for it.
 */
#include <cstring>

#include "rtl/syserror.h"

namespace rtl {

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace rtl
