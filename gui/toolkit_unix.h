// The contract between the Unix platform layer and a toolkit module loaded
// at first need. The platform keeps the authoritative list of watched
// descriptors; the toolkit, once loaded, runs the loop and reports readiness.
#pragma once

#include <exception>
#include <string>

#include "gui/widgetset.h"

namespace gui {

class ToolkitHost {
 public:
  virtual ~ToolkitHost() = default;
  // Watch id's descriptor is readable.
  virtual void DispatchWatch(int id) = 0;
  // A model callback raised inside the toolkit's dispatch; the platform
  // rethrows it from ProcessPending so the application can show it.
  virtual void ReportError(std::exception_ptr error) = 0;
};

class UnixToolkit : public WidgetSet {
 public:
  virtual void AddWatch(int id, int fd) = 0;
  virtual void RemoveWatch(int id) = 0;
};

}  // namespace gui

// The module's one entry point. Returns null and fills error when the toolkit
// cannot start (no display).
extern "C" gui::UnixToolkit* uniqueinstance_toolkit_create(gui::ToolkitHost* host, std::string* error);
using ToolkitCreateFn = gui::UnixToolkit* (*)(gui::ToolkitHost* host, std::string* error);

#define UNIQUEINSTANCE_TOOLKIT_MODULE "libuniqueinstance-qt.so"
