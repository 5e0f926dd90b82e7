// The line between the program and the Qt module that it loads (dlopen,
// from a folder named relative to the program's, gui/platform_unix.cpp)
// when the first window is needed. The module
// makes the widget set and the event-loop back end that runs Qt's loop;
// the program's loop hands its watches over to that back end.
//
// The rule of the line. The program carries its own copy of the C++
// run-time library (a forwarded start is faster without loading the shared
// one); the module uses the system's. Two copies of one library can share
// objects only so far:
//   - Same compiler and library ABI on both sides. Both are built by one
//     build with one compiler; the entry point compares the ABI facts below
//     before any C++ object crosses, and refuses a module built otherwise.
//   - One allocator. Both copies' operator new and delete forward to the C
//     library's malloc and free, and neither side replaces them, so memory
//     may be freed on the other side from where it was allocated (a string
//     a peer returns, a peer that the program destroys).
//   - No exception crosses. Two copies have two sets of type information
//     and unwinding state. Every function of the module that the program
//     calls is noexcept, and so is everything the module calls in the
//     program: EventLoopHost::DispatchWatch and TControl::NativeNotify, which
//     keep what the program's handlers raise for the loop to show. The
//     entry point reports failure as text in a buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "gui/widgetset.h"
#include "runtime/eventloop.h"

namespace gui {

// What the module makes, over one QApplication that lives as long as it.
class WidgetModule {
 public:
  virtual ~WidgetModule() = default;
  virtual WidgetSet& Widgets() noexcept = 0;
  virtual runtime::EventLoopBackEnd& LoopBackEnd() noexcept = 0;
};

// Facts of the C++ ABI that both sides must share; compared member by
// member, so that this struct never changes its own layout.
struct ModuleAbi {
  int interfaceVersion;  // kModuleInterfaceVersion
  int gxxAbiVersion;     // __GXX_ABI_VERSION
  int cxx11Abi;          // _GLIBCXX_USE_CXX11_ABI
  int stringSize;        // sizeof(std::string)
  int functionSize;      // sizeof(std::function<void()>)
};
// Raised whenever the classes above or their use change.
inline constexpr int kModuleInterfaceVersion = 4;

}  // namespace gui

// The module's one entry point. host is the program's loop, which the back
// end reports ready watches to. Returns null when the ABI differs or the
// module cannot start (no display), with the reason in error (at most
// errorSize bytes, NUL-terminated).
extern "C" gui::WidgetModule* uniqueinstance_module_create(const gui::ModuleAbi* abi, runtime::EventLoopHost* host,
                                                           char* error, std::size_t errorSize) noexcept;
using WidgetModuleCreateFn = decltype(&uniqueinstance_module_create);

#define UNIQUEINSTANCE_WIDGET_MODULE "libuniqueinstance-qt.so"
#define UNIQUEINSTANCE_WIDGET_MODULE_ENTRY "uniqueinstance_module_create"

namespace gui {

// The ABI of the side that includes this header.
inline ModuleAbi ThisModuleAbi() {
  return ModuleAbi{kModuleInterfaceVersion, __GXX_ABI_VERSION, _GLIBCXX_USE_CXX11_ABI,
                   static_cast<int>(sizeof(std::string)), static_cast<int>(sizeof(std::function<void()>))};
}

}  // namespace gui
