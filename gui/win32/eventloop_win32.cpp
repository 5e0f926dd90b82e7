// The Win32 event-loop back end: the thread's message queue. Posted
// messages are fetched with PeekMessageA, messages sent from other threads
// and processes (a transport's WM_COPYDATA) are dispatched inside
// PeekMessageA, and the thread sleeps in MsgWaitForMultipleObjectsEx, which
// also ends when a watched handle is signalled. Wake posts an empty message.
#include "gui/win32/win32_backend.h"

#include <vector>

#include "gui/application.h"

namespace gui::win32 {
namespace {

// MsgWaitForMultipleObjectsEx waits for at most this many handles besides
// the queue.
constexpr std::size_t kMaxWatches = MAXIMUM_WAIT_OBJECTS - 1;

// Handles every queued and sent message now pending, without waiting.
void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Someone asked this thread to end (PostQuitMessage or a tool that
      // posts WM_QUIT): end the loop the way closing the main form does.
      if (Application) Application->Terminate();
      continue;
    }
    // Tab and the arrow keys move between a form's controls, as in a dialog.
    HWND form = FormWindowOf(msg.hwnd);
    if (form && IsDialogMessageA(form, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

MessageQueueLoop::MessageQueueLoop(rtl::EventLoopHost& host) : FHost(host), FThread(GetCurrentThreadId()) {}

bool MessageQueueLoop::Watch(rtl::WatchId id, rtl::Waitable handle) noexcept {
  if (FWatches.size() >= kMaxWatches && !FWatches.count(id)) return false;
  FWatches[id] = reinterpret_cast<HANDLE>(handle);
  return true;
}

void MessageQueueLoop::Unwatch(rtl::WatchId id) noexcept { FWatches.erase(id); }

void MessageQueueLoop::Wake() noexcept { PostThreadMessageA(FThread, WM_NULL, 0, 0); }

void MessageQueueLoop::Pump(rtl::PumpMode mode) noexcept {
  std::vector<HANDLE> handles;
  std::vector<rtl::WatchId> ids;
  for (const auto& [id, handle] : FWatches) {
    handles.push_back(handle);
    ids.push_back(id);
  }
  const auto count = static_cast<DWORD>(handles.size());
  DWORD result = WAIT_TIMEOUT;
  if (mode == rtl::PumpMode::WaitForEvents)
    // Returns at once when input waits in the queue, seen or not; the queue
    // is emptied below before the next wait.
    result = MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  else if (count)
    result = WaitForMultipleObjects(count, handles.data(), FALSE, 0);
  // The handle the wait names, and every later one signalled now. A wait
  // that a handle satisfies takes its signal, as any wait on Windows does
  // (an auto-reset event is reset by it).
  if (result < WAIT_OBJECT_0 + count) {
    const DWORD first = result - WAIT_OBJECT_0;
    FHost.DispatchWatch(ids[first]);
    for (DWORD i = first + 1; i < count; ++i)
      if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) FHost.DispatchWatch(ids[i]);
  }
  PumpMessages();
}

}  // namespace gui::win32
