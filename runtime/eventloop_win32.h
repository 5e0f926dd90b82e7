// The Win32 event-loop back end: the thread's message queue. Posted
// messages are fetched with PeekMessageA, messages sent from other threads
// and processes (a transport's WM_COPYDATA) are dispatched inside
// PeekMessageA, and the thread sleeps in MsgWaitForMultipleObjectsEx, which
// also ends when a watched handle is signalled. Wake posts an empty message.
#pragma once

#include <windows.h>

#include <functional>
#include <map>

#include "runtime/eventloop.h"

namespace runtime {

class MessageQueueLoop final : public EventLoopBackEnd {
 public:
  // Takes the queue of the calling thread.
  explicit MessageQueueLoop(EventLoopHost& host);
  MessageQueueLoop(const MessageQueueLoop&) = delete;
  MessageQueueLoop& operator=(const MessageQueueLoop&) = delete;

  // What the program on top does with its messages; both run on the
  // loop's thread, from inside Pump, and must not throw. WM_QUIT (someone
  // asked the thread to end) goes to onQuit and is not dispatched;
  // preDispatch is offered every other message first and returns true
  // when it has handled it (keyboard navigation between a form's controls).
  void SetOnQuit(std::function<void()> onQuit) { FOnQuit = std::move(onQuit); }
  void SetPreDispatch(std::function<bool(MSG&)> preDispatch) { FPreDispatch = std::move(preDispatch); }

  void Pump(PumpMode mode) noexcept override;
  // Handles only (Readiness::Readable: signalled).
  bool Watch(WatchId id, Waitable handle, Readiness readiness) noexcept override;
  void Unwatch(WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  // Handles every queued and sent message now pending, without waiting.
  void PumpMessages() noexcept;

  EventLoopHost& FHost;
  DWORD FThread;  // whose queue this is
  std::map<WatchId, HANDLE> FWatches;
  std::function<void()> FOnQuit;
  std::function<bool(MSG&)> FPreDispatch;
};

}  // namespace runtime
