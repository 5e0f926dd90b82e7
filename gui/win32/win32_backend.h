// Private to the Win32 back end; window handles stay in here, out of the
// shared headers.
#pragma once

#include <windows.h>

#include <memory>

#include "gui/widgetset.h"

namespace gui::win32 {

// The top-level form window that hwnd belongs to, for dialog-style keyboard
// navigation; null when hwnd is not inside one of our forms.
HWND FormWindowOf(HWND hwnd);

std::unique_ptr<WidgetSet> CreateWidgetSet();

}  // namespace gui::win32
