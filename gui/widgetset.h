// The widget set: what the GUI class library asks of a window system. The
// model (forms, memo, button) lives in plain objects; the widget set gives
// them native peers only when a window is first shown or its handle is
// asked for, and shows dialogs. Waiting for events is the event loop's job
// (runtime/eventloop.h). One widget set per platform: Win32 controls, linked
// into the program, and Qt Widgets, in a module loaded on first need,
// behind the line that gui/module_unix.h describes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/activation.h"

namespace gui {

class TControl;

// The lines joined by separator, built in one allocation however many they
// are: a memo hands its whole listing to the native control at once.
inline std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator) {
  std::size_t size = lines.empty() ? 0 : separator.size() * (lines.size() - 1);
  for (const std::string& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += separator;
    text += lines[i];
  }
  return text;
}

enum class ControlKind { Form, Memo, Button };

// What a user did to a native control, reported to its model.
enum class NativeEvent { Clicked, CloseRequested, TextEdited };

// The native peer of one control. The model pushes its state here; the peer
// reports user actions back through the model's NativeNotify.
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
  // top-level window when parent is null; null when the window system
  // refuses. Children are created in tab order.
  virtual std::unique_ptr<NativeControl> CreateControl(TControl& model, NativeControl* parent) = 0;
  // Asks the window system to make window the foreground window, with what
  // a later start's launcher gave as proof of the user's action (may be
  // empty).
  virtual void BringToFront(NativeControl& window, const ActivationToken& token) = 0;
  // A modal error dialog; returns when the user dismisses it.
  virtual void ShowErrorDialog(const std::string& title, const std::string& message) = 0;
};

}  // namespace gui
