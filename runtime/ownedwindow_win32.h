// A window that carries a pointer to its owner in its user-data slot, for
// the hidden windows that receive messages for an object (the channel's
// server and reply windows, the guard's run-later window): the class is
// registered on first need, once per process, the window made on this
// thread, and the owner set before any message of its own can reach the
// window procedure that reads it. Private to the libraries.
#pragma once

#include <windows.h>

namespace runtime {

struct OwnedWindowClass {
  const char* name;  // ASCII
  WNDPROC procedure;
  // A Unicode class (RegisterClassExW): its windows keep a UTF-16 title
  // as given, where an ANSI window's title goes through the process's code
  // page. Its procedure gets the W forms of messages, and so passes what it
  // does not handle to DefWindowProcW.
  bool unicode = false;
};

struct OwnedWindowStyle {
  DWORD exStyle = 0;
  DWORD style = 0;
  HWND parent = nullptr;  // HWND_MESSAGE for a message-only window
};

enum class OwnedWindowFailure { None, Class, Window };

// The new window, or null with what failed. The UTF-16 title is for a
// Unicode class.
HWND CreateOwnedWindow(const OwnedWindowClass& windowClass, const char* title, const OwnedWindowStyle& style,
                       void* owner, OwnedWindowFailure& failure);
HWND CreateOwnedWindow(const OwnedWindowClass& windowClass, const wchar_t* title, const OwnedWindowStyle& style,
                       void* owner, OwnedWindowFailure& failure);
// The owner that CreateOwnedWindow set, or null once released.
template <class T>
T* WindowOwner(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}
// Clears the owner first (so that nothing sent while the window goes
// reaches an owner that is going too), then destroys the window.
void DestroyOwnedWindow(HWND window);

}  // namespace runtime
