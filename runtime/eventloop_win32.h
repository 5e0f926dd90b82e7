// The Win32 event-loop back end: the thread's message queue. Posted
// messages are fetched with PeekMessageA, messages sent from other threads
// and processes (a transport's WM_COPYDATA) are dispatched inside
// PeekMessageA, and the thread sleeps in MsgWaitForMultipleObjectsEx, which
// also ends when a watched handle is signalled. Wake posts an empty message.
//
// A public header: it names the system's types without <windows.h>, which
// a program that includes it may not want (its macros, its size). MSG is
// the system's struct tagMSG; a thread ID is a DWORD, an unsigned long on
// every Windows compiler; a watched handle is kept as the void* a HANDLE is.
#pragma once

#include <functional>
#include <map>

#include "runtime/eventloop.h"

struct tagMSG;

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
  void SetPreDispatch(std::function<bool(tagMSG&)> preDispatch) { FPreDispatch = std::move(preDispatch); }

  void Pump(PumpMode mode) noexcept override;
  // Handles only (Readiness::Readable: signalled).
  bool Watch(WatchId id, Waitable handle, Readiness readiness) noexcept override;
  void Unwatch(WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  // Handles every queued and sent message now pending, without waiting.
  void PumpMessages() noexcept;

  EventLoopHost& FHost;
  unsigned long FThread;  // whose queue this is
  std::map<WatchId, void*> FWatches;
  std::function<void()> FOnQuit;
  std::function<bool(tagMSG&)> FPreDispatch;
};

}  // namespace runtime
