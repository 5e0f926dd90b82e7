// The Win32 side: the memo's EDIT control is subclassed for the watch's
// lifetime, so that every WM_SETTEXT it receives is counted before the
// control's own procedure handles it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/native_text_watch.h"

namespace testing_support {
namespace {

constexpr const char* kFormClass = "UniqueInstanceForm";
constexpr const char* kMemoClass = "Edit";

// Set while a watch is attached, and so also the flag that refuses a second one: subclassing the
// same control twice would save CountingProc here as its own successor, and it would call itself
// without end.
WNDPROC gEditProc = nullptr;
int gChanges = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT) ++gChanges;
  // The saved value may be a handle rather than a plain function address, so it has to go through
  // CallWindowProcA.
  return CallWindowProcA(gEditProc, hwnd, message, wParam, lParam);
}

BOOL CALLBACK CollectForm(HWND hwnd, LPARAM param) {
  char name[64] = "";
  GetClassNameA(hwnd, name, sizeof name);
  if (IsWindowVisible(hwnd) && std::string(name) == kFormClass)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  // Going on after a match lets a second visible form show up in the count, which the constructor
  // then rejects.
  return TRUE;
}

}  // namespace

struct NativeTextWatch::Impl {
  HWND edit = nullptr;
};

NativeTextWatch::NativeTextWatch() : FImpl(std::make_unique<Impl>()) {
  std::vector<HWND> forms;
  EnumThreadWindows(GetCurrentThreadId(), CollectForm, reinterpret_cast<LPARAM>(&forms));
  // Only direct children of the form are searched, and the first match is taken.
  HWND edit = forms.size() == 1 ? FindWindowExA(forms[0], nullptr, kMemoClass, nullptr) : nullptr;
  if (!edit || gEditProc) {
    ADD_FAILURE() << "expected one memo on one visible form, found " << forms.size() << " forms";
    return;
  }
  gChanges = 0;
  gEditProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
  FImpl->edit = edit;
}

NativeTextWatch::~NativeTextWatch() {
  // A watch that never attached leaves the globals alone, since they may belong to another that
  // did.
  if (!FImpl->edit) return;
  // The control may be gone with its form by now; gEditProc is cleared either way, so that a later
  // watch can attach.
  if (IsWindow(FImpl->edit)) SetWindowLongPtrA(FImpl->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gEditProc));
  gEditProc = nullptr;
}

bool NativeTextWatch::Attached() const { return FImpl->edit != nullptr; }
int NativeTextWatch::Changes() const { return gChanges; }

}  // namespace testing_support
