/*
 * Queues errors first in, first out; a rethrow takes one and leaves the rest.
 */
#include "runtime/looperror.h"

#include <deque>

namespace runtime {
namespace {
std::deque<std::exception_ptr>& Errors() {
  static std::deque<std::exception_ptr> errors;
  return errors;
}
}  // namespace

void ReportLoopError(std::exception_ptr error) { Errors().push_back(error); }

void RethrowLoopError() {
  if (Errors().empty()) return;
  std::exception_ptr first = Errors().front();
  // Removed before the throw, or the same error would come back next time.
  Errors().pop_front();
  std::rethrow_exception(first);
}

}  // namespace runtime
