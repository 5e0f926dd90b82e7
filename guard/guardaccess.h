// For the GUI class library's component built on the guard
// (component): what it shows of a guard beyond the public
// interface. Not for other programs.
#pragma once

#include "guard/guard.h"

class TSimpleIPCServer;

namespace uniqueinstance {

class GuardAccess {
 public:
  // The channel server of a first instance while it serves, else null.
  static TSimpleIPCServer* Server(const Guard& guard);
};

}  // namespace uniqueinstance
