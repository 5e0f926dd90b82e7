// The back-end interface of the GUI class library. The model (forms, memo,
// button) lives in plain objects; a back end gives them native peers only
// when a window is first shown or its handle is asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace gui {

class TControl;

enum class ControlKind { Form, Memo, Button };

// The native peer of one control. The model pushes its state here; the peer
// reports user actions back through the model's Native* methods.
class NativeControl {
 public:
  virtual ~NativeControl() = default;
  // Position and size; for a form, the screen position and the client size.
  virtual void SetBounds(int left, int top, int width, int height) = 0;
  // A form's caption or a button's caption.
  virtual void SetText(const std::string& text) = 0;
  // A memo's content, one entry a line.
  virtual void SetLines(const std::vector<std::string>& lines) = 0;
  // What the native control shows now (a memo's lines joined by line breaks).
  virtual std::string Text() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  virtual bool IsEnabled() const = 0;
};

class WidgetSet {
 public:
  virtual ~WidgetSet() = default;
  // Creates the peer of model (kind by model.Kind()) inside parent, or a
  // top-level window when parent is null. Children are created in tab order.
  virtual std::unique_ptr<NativeControl> CreateControl(TControl& model, NativeControl* parent) = 0;
  // Handles every message that is pending now, without waiting.
  virtual void ProcessPending() = 0;
  // Sleeps until the next message (or watched event) arrives.
  virtual void WaitMessage() = 0;
  // Asks the window system to make window the foreground window.
  virtual void BringToFront(NativeControl& window) = 0;
  // A modal error dialog; returns when the user dismisses it.
  virtual void ShowErrorDialog(const std::string& title, const std::string& message) = 0;
};

}  // namespace gui
