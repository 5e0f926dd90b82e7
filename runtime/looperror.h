// Errors raised where they cannot travel up the stack, such as inside a
// window procedure that the system calls: they are kept here and rethrown by
// the application's loop, which shows them.
#pragma once

#include <exception>

namespace runtime {

void ReportLoopError(std::exception_ptr error);
// Rethrows the oldest kept error, if any.
void RethrowLoopError();

}  // namespace runtime
