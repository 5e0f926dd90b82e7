// Private to the Win32 back end; window handles stay in here, out of the
// shared headers.
#pragma once

#include <windows.h>

#include <exception>
#include <memory>

#include "gui/widgetset.h"
#include "rtl/looperror.h"

namespace gui::win32 {

// Runs a model callback from a window procedure. An error must not unwind
// through the system's dispatch: it is kept, and ProcessPending rethrows it.
template <class F>
void Guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    rtl::ReportLoopError(std::current_exception());
  }
}

// The top-level form window that hwnd belongs to, for dialog-style keyboard
// navigation; null when hwnd is not inside one of our forms.
HWND FormWindowOf(HWND hwnd);

// Handles every queued and sent message now pending, without waiting.
void PumpMessages();

std::unique_ptr<WidgetSet> CreateWidgetSet();

}  // namespace gui::win32
