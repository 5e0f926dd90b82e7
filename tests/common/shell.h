// Shell commands from tests: quoting, and running one that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/process.h"

namespace testing_support {

// text as one word of a POSIX shell command line, whatever it holds.
inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command, its standard error with its output; a failure
// fails the current test and shows both.
inline std::string MustRun(const std::string& command) {
  int status = -1;
  std::string out = RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

}  // namespace testing_support
