// uniqueinstance::Present on Windows. A later start allows the running
// instance's process to take the foreground (AllowSetForegroundWindow)
// right before it sends its request, and waits for the reply while the
// handler runs: the handler's SetForegroundWindow is granted then. A Qt
// widget's native window (winId) is its HWND. As the program's own window
// does (gui/win32/widgetset_win32.cpp), a minimised window is activated
// where it is, on the task bar, and is not restored.
#include <windows.h>

#include <QWidget>

#include "guard/qt.h"

namespace uniqueinstance {

void Present(QWidget& window, const Request&) noexcept {
  if (!window.isVisible() || !window.isEnabled()) return;
  const HWND hwnd = reinterpret_cast<HWND>(window.winId());
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) SetForegroundWindow(hwnd);
}

}  // namespace uniqueinstance
