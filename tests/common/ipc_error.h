// The text of the channel error an action raises, for tables of error cases.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "channel/simpleipc.h"

namespace testing_support {

// The text of the EIPCError that action raises, or a note that it raised
// something else or nothing.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EIPCError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not an EIPCError: ") + e.what();
  }
  return "no error";
}

}  // namespace testing_support
