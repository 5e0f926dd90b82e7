// Environment variables that a test changes, put back as they were.
#pragma once

#include <cstdlib>
#include <string>

namespace testing_support {

// Keeps a variable's value (or that it was unset) from its construction and
// puts it back on destruction: a member of a fixture whose cases set the
// variable, so that no case leaves it to the next.
class KeptVariable {
 public:
  explicit KeptVariable(const char* name) : FName(name), FWasSet(std::getenv(name) != nullptr) {
    if (FWasSet) FValue = std::getenv(name);
  }
  ~KeptVariable() { FWasSet ? setenv(FName, FValue.c_str(), 1) : unsetenv(FName); }
  KeptVariable(const KeptVariable&) = delete;
  KeptVariable& operator=(const KeptVariable&) = delete;

 private:
  const char* FName;
  bool FWasSet;
  std::string FValue;
};

}  // namespace testing_support
