/*
 * Makes a zero-sized window and stores its owner's pointer in it. Both CreateOwnedWindow overloads
 * first see that the class exists, then create the window and pass it to Owned; failure tells
 * which step went wrong.
 */
#include "runtime/ownedwindow_win32.h"

#include <string>

namespace runtime {
namespace {

// Registers the class on first need; false when that failed.
bool Registered(const OwnedWindowClass& windowClass, HINSTANCE instance) {
  if (windowClass.unicode) {
    // Widening char by char is right only because the class name is ASCII.
    const std::wstring name(windowClass.name, windowClass.name + std::char_traits<char>::length(windowClass.name));
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A class already registered under this name is used as it stands, its procedure included.
    if (GetClassInfoExW(instance, name.c_str(), &existing)) return true;
    WNDCLASSEXW registration{};
    registration.cbSize = sizeof registration;
    registration.lpfnWndProc = windowClass.procedure;
    registration.hInstance = instance;
    registration.lpszClassName = name.c_str();
    return RegisterClassExW(&registration) != 0;
  }
  WNDCLASSA existing;
  if (GetClassInfoA(instance, windowClass.name, &existing)) return true;
  WNDCLASSA registration{};
  registration.lpfnWndProc = windowClass.procedure;
  registration.hInstance = instance;
  registration.lpszClassName = windowClass.name;
  return RegisterClassA(&registration) != 0;
}

// CreateWindowEx sends WM_NCCREATE and WM_CREATE before it returns, so the owner is not stored yet
// and the procedure must expect null from WindowOwner then.
HWND Owned(HWND window, void* owner, OwnedWindowFailure& failure) {
  if (!window) {
    failure = OwnedWindowFailure::Window;
    return nullptr;
  }
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  failure = OwnedWindowFailure::None;
  return window;
}

}  // namespace

HWND CreateOwnedWindow(const OwnedWindowClass& windowClass, const char* title, const OwnedWindowStyle& style,
                       void* owner, OwnedWindowFailure& failure) {
  // The executable's own module: lookup, registration and creation must name the same one for the
  // class to be found.
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!Registered(windowClass, instance)) {
    failure = OwnedWindowFailure::Class;
    return nullptr;
  }
  return Owned(CreateWindowExA(style.exStyle, windowClass.name, title, style.style, 0, 0, 0, 0, style.parent, nullptr,
                               instance, nullptr),
               owner, failure);
}

HWND CreateOwnedWindow(const OwnedWindowClass& windowClass, const wchar_t* title, const OwnedWindowStyle& style,
                       void* owner, OwnedWindowFailure& failure) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!Registered(windowClass, instance)) {
    failure = OwnedWindowFailure::Class;
    return nullptr;
  }
  const std::wstring className(windowClass.name, windowClass.name + std::char_traits<char>::length(windowClass.name));
  return Owned(CreateWindowExW(style.exStyle, className.c_str(), title, style.style, 0, 0, 0, 0, style.parent, nullptr,
                               instance, nullptr),
               owner, failure);
}

void DestroyOwnedWindow(HWND window) {
  if (!window) return;
  // DestroyWindow sends WM_DESTROY and WM_NCDESTROY to the procedure before it returns, and these
  // now find no owner. It works only on the thread that created the window.
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

}  // namespace runtime
