// Base of every error this system raises. Failures travel as exceptions; the
// message is the text a user sees in the error dialog.
#pragma once

#include <stdexcept>
#include <string>

namespace runtime {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

}  // namespace runtime
