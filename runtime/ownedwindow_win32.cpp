#include "runtime/ownedwindow_win32.h"

namespace runtime {

HWND CreateOwnedWindow(const OwnedWindowClass& windowClass, const char* title, const OwnedWindowStyle& style,
                       void* owner, OwnedWindowFailure& failure) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA existing;
  if (!GetClassInfoA(instance, windowClass.name, &existing)) {
    WNDCLASSA registration{};
    registration.lpfnWndProc = windowClass.procedure;
    registration.hInstance = instance;
    registration.lpszClassName = windowClass.name;
    if (!RegisterClassA(&registration)) {
      failure = OwnedWindowFailure::Class;
      return nullptr;
    }
  }
  HWND window = CreateWindowExA(style.exStyle, windowClass.name, title, style.style, 0, 0, 0, 0, style.parent, nullptr,
                                instance, nullptr);
  if (!window) {
    failure = OwnedWindowFailure::Window;
    return nullptr;
  }
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  failure = OwnedWindowFailure::None;
  return window;
}

void DestroyOwnedWindow(HWND window) {
  if (!window) return;
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

}  // namespace runtime
