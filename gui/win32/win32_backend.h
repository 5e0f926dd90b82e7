// Private to the Win32 back end; window handles stay in here, out of the
// shared headers.
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "gui/widgetset.h"
#include "rtl/eventloop.h"

namespace gui::win32 {

// The event-loop back end: the thread's message queue (eventloop_win32.cpp).
class MessageQueueLoop final : public rtl::EventLoopBackEnd {
 public:
  explicit MessageQueueLoop(rtl::EventLoopHost& host);

  void Pump(rtl::PumpMode mode) noexcept override;
  bool Watch(rtl::WatchId id, rtl::Waitable handle) noexcept override;
  void Unwatch(rtl::WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  rtl::EventLoopHost& FHost;
  DWORD FThread;  // whose queue this is
  std::map<rtl::WatchId, HANDLE> FWatches;
};

// The top-level form window that hwnd belongs to, for dialog-style keyboard
// navigation; null when hwnd is not inside one of our forms.
HWND FormWindowOf(HWND hwnd);

std::unique_ptr<WidgetSet> CreateWidgetSet();

}  // namespace gui::win32
