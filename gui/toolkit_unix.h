// The contract between the Unix platform layer and a toolkit module loaded
// at first need. The platform keeps the authoritative list of watched
// descriptors; the toolkit, once loaded, runs the loop and reports readiness.
//
// The program carries its own copy of the C++ run-time library (it starts
// faster so), the module uses the system's: no exception may pass between
// them. So the module calls back into the program only through the host,
// which catches whatever the program raises on its own side.
#pragma once

#include <functional>
#include <string>

#include "gui/widgetset.h"

namespace gui {

class ToolkitHost {
 public:
  virtual ~ToolkitHost() = default;
  // Watch id's descriptor is readable.
  virtual void DispatchWatch(int id) = 0;
  // Runs a model callback for the toolkit. An error it raises is kept and
  // rethrown from ProcessPending, so that the application can show it; it
  // never reaches the toolkit.
  virtual void Invoke(const std::function<void()>& callback) noexcept = 0;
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
