// For the GUI class library's component built on the guard
// (component): what it shows of a guard beyond the public
// interface. Not for other programs.
#pragma once

#include <string>

#include "guard/guard.h"

class TSimpleIPCServer;

namespace uniqueinstance {

class GuardAccess {
 public:
  // The channel server of a first instance while it serves, else null.
  static TSimpleIPCServer* Server(const Guard& guard);
  // After a start that failed: what failed, as the channel's text says it
  // (with the server ID and, for a private directory that cannot be used,
  // its path and fault), which the component has always shown; empty
  // otherwise.
  static const std::string& StartFailure(const Guard& guard);
};

}  // namespace uniqueinstance
