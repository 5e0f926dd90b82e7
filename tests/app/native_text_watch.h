// Watches the real native control behind the main window's memo and counts
// how often it is given new text: the Qt back end's QPlainTextEdit
// (textChanged) or the Win32 back end's EDIT control (WM_SETTEXT). A listing
// must reach it in one piece, not line by line.
#pragma once

#include <memory>

namespace testing_support {

class NativeTextWatch {
 public:
  // Starts counting at the memo of the one visible form of this process;
  // fails the current test when there is not exactly one.
  NativeTextWatch();
  ~NativeTextWatch();
  NativeTextWatch(const NativeTextWatch&) = delete;
  NativeTextWatch& operator=(const NativeTextWatch&) = delete;

  bool Attached() const;
  // How often the control received new text since the watch began.
  int Changes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace testing_support
