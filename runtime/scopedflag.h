// A flag that is set for as long as a scope runs and cleared however the
// scope ends (a return, an exception): "busy", "in the handler".
#pragma once

namespace runtime {

class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : FFlag(flag) { FFlag = true; }
  ~ScopedFlag() { FFlag = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& FFlag;
};

}  // namespace runtime
