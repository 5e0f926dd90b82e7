#include <windows.h>

#include <type_traits>
#include <vector>

#include "runtime/eventloop_win32.h"

namespace runtime {
namespace {

// MsgWaitForMultipleObjectsEx waits for at most this many handles besides
// the queue.
constexpr std::size_t kMaxWatches = MAXIMUM_WAIT_OBJECTS - 1;

// The header's stand-ins for the system's types (eventloop_win32.h).
static_assert(std::is_same_v<MSG, tagMSG>);
static_assert(std::is_same_v<DWORD, unsigned long>);
static_assert(std::is_same_v<HANDLE, void*>);

}  // namespace

MessageQueueLoop::MessageQueueLoop(EventLoopHost& host) : FHost(host), FThread(GetCurrentThreadId()) {}

void MessageQueueLoop::PumpMessages() noexcept {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (FOnQuit) FOnQuit();
      continue;
    }
    if (FPreDispatch && FPreDispatch(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool MessageQueueLoop::Watch(WatchId id, Waitable handle, Readiness readiness) noexcept {
  if (readiness != Readiness::Readable) return false;
  if (FWatches.size() >= kMaxWatches && !FWatches.count(id)) return false;
  FWatches[id] = reinterpret_cast<HANDLE>(handle);
  return true;
}

void MessageQueueLoop::Unwatch(WatchId id) noexcept { FWatches.erase(id); }

void MessageQueueLoop::Wake() noexcept { PostThreadMessageA(FThread, WM_NULL, 0, 0); }

void MessageQueueLoop::Pump(PumpMode mode) noexcept {
  std::vector<HANDLE> handles;
  std::vector<WatchId> ids;
  for (const auto& [id, handle] : FWatches) {
    handles.push_back(handle);
    ids.push_back(id);
  }
  const auto count = static_cast<DWORD>(handles.size());
  DWORD result = WAIT_TIMEOUT;
  if (mode == PumpMode::WaitForEvents)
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

}  // namespace runtime
