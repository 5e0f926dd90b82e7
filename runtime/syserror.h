// The text of an operating-system error code: one place per platform that
// turns codes into words (errno values on Unix, GetLastError values on
// Windows).
#pragma once

#include <string>

namespace runtime {

// The system's own description, then the code in parentheses where the
// description alone would not identify it (Windows): "Access is denied.
// (error 5)".
std::string SystemErrorText(unsigned long code);

}  // namespace runtime
