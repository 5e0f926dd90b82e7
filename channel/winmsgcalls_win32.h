// The system calls of the message-window transport that a test may put
// something else in the place of, where the system here cannot show what it
// does on Windows (Wine has no integrity levels): a client's sends to the
// server window, and the call that opens its reply window to senders of
// lower rights. Private to the channel and its tests.
#pragma once

#include <windows.h>

namespace channel {

using SendMessageTimeoutCall = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
using SendMessageCall = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
// ChangeWindowMessageFilterEx (Windows 7 and later), its last parameter
// untyped.
using ChangeWindowMessageFilterExCall = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);

struct WinMsgCalls {
  // A client's bounded and unbounded send of a message to a server window
  // (SendMessageTimeoutA, SendMessageA).
  SendMessageTimeoutCall sendMessageTimeout;
  SendMessageCall sendMessage;
  // ChangeWindowMessageFilterEx from user32, null where the system has none.
  ChangeWindowMessageFilterExCall changeWindowMessageFilterEx;
};

// The calls in use: the system's, until a test sets others.
WinMsgCalls& WinMsgSystemCalls();

}  // namespace channel
