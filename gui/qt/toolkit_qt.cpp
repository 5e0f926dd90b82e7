// The Qt 6 Widgets toolkit module, loaded by the Unix platform layer when the
// first window is needed. It owns the QApplication, runs the loop on behalf
// of the application object and turns watched descriptors into notifiers.
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>

#include "gui/controls.h"
#include "gui/toolkit_unix.h"

namespace gui {
namespace {

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }


// The top-level widget of a form, which turns the window system's close request into a question to
// the model.
class FormWidget : public QWidget {
 public:
  FormWidget(TControl& model, ToolkitHost* host) : FModel(model), FHost(host) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The model decides; it hides the window itself when it closes.
    event->ignore();
    // The event is already ignored here, so Qt leaves the window open unless the model hides it.
    FHost->Invoke([this] { FModel.NativeCloseRequested(); });
  }

 private:
  TControl& FModel;
  ToolkitHost* FHost;
};

// Ties a model to its Qt widget and owns that widget. Deleting a widget also deletes its Qt
// children, so a child's control must be destroyed before its parent's.
class QtControl : public NativeControl {
 public:
  QtControl(TControl& model, QWidget* widget) : FModel(model), FWidget(widget) {}
  ~QtControl() override { delete FWidget; }

  // For a window the position counts the frame but the size does not: SetBounds(100, 50, 400, 300)
  // puts the frame's corner at 100, 50 and makes the area inside it 400 by 300, so the window on
  // screen is larger. A child has no such frame, and its position is relative to its parent.
  void SetBounds(int left, int top, int width, int height) override {
    if (FWidget->isWindow()) {
      FWidget->move(left, top);  // frame position, as a window's Left/Top
      FWidget->resize(width, height);  // client size
    } else {
      FWidget->setGeometry(left, top, width, height);
    }
  }

  // Whatever is not a button takes the text as its window title; a memo's contents go through
  // SetLines.
  void SetText(const std::string& text) override {
    if (auto* button = qobject_cast<QPushButton*>(FWidget))
      button->setText(FromBytes(text));
    else
      FWidget->setWindowTitle(FromBytes(text));
  }

  void SetLines(const std::vector<std::string>& lines) override {
    auto* edit = qobject_cast<QPlainTextEdit*>(FWidget);
    if (!edit) return;
    const std::string text = JoinLines(lines, "\n");
    // setPlainText emits textChanged before it returns, so the flag is up just for that call and
    // the handler made in CreateControl does not report the program's own change as a user's edit.
    FSettingText = true;
    edit->setPlainText(FromBytes(text));
    FSettingText = false;
  }

  std::string Text() const override {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(FWidget)) return ToBytes(edit->toPlainText());
    if (auto* button = qobject_cast<QPushButton*>(FWidget)) return ToBytes(button->text());
    return ToBytes(FWidget->windowTitle());
  }

  void SetVisible(bool visible) override { FWidget->setVisible(visible); }
  bool IsVisible() const override { return FWidget->isVisible(); }
  bool IsEnabled() const override { return FWidget->isEnabled(); }

  QWidget* Widget() const { return FWidget; }
  bool SettingText() const { return FSettingText; }

 private:
  TControl& FModel;
  QWidget* FWidget;
  bool FSettingText = false;
};

class QtToolkit : public UnixToolkit {
 public:
  explicit QtToolkit(ToolkitHost* host) : FHost(host) {
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of the constructor.
    static int argc = 1;
    static char name[] = "uniqueinstance-demo";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }

  // Notifiers are registered with Qt's event dispatcher and go while the application still exists.
  // Controls must be gone by then too, as widgets need the QApplication.
  ~QtToolkit() override {
    FNotifiers.clear();
    FApp.reset();
  }

  // Builds the widget for the model's kind, wraps it in a QtControl that the caller owns, and
  // connects the widget's signals to the model. The handlers hold the model by reference, so it
  // must outlive the control.
  std::unique_ptr<NativeControl> CreateControl(TControl& model, NativeControl* parent) override {
    QWidget* parentWidget = parent ? static_cast<QtControl*>(parent)->Widget() : nullptr;
    QWidget* widget = nullptr;
    QtControl* control = nullptr;
    switch (model.Kind()) {
      case ControlKind::Form:
        widget = new FormWidget(model, FHost);
        // Given a parent, a form stops being a window of its own and SetBounds treats it as a
        // child.
        if (parentWidget) widget->setParent(parentWidget);
        break;
      case ControlKind::Memo: {
        auto* edit = new QPlainTextEdit(parentWidget);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        widget = edit;
        break;
      }
      case ControlKind::Button:
        widget = new QPushButton(parentWidget);
        break;
    }
    auto result = std::make_unique<QtControl>(model, widget);
    control = result.get();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      // The captured control stays valid: its destructor deletes the edit, which ends this
      // connection.
      QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, control, edit, &model] {
        if (control->SettingText()) return;
        std::string text = ToBytes(edit->toPlainText());
        // text is captured by reference, so this relies on Invoke running the call before it
        // returns.
        FHost->Invoke([&] { model.NativeTextEdited(text); });
      });
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QObject::connect(button, &QPushButton::clicked, button,
                       [this, &model] { FHost->Invoke([&] { model.NativeClicked(); }); });
    }
    // Qt does not show a child added to an already visible parent by itself. A form without a
    // parent stays hidden until SetVisible.
    if (parentWidget) widget->show();  // children follow their window's visibility
    return result;
  }

  void ProcessPending() override {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  // Blocks until there is something to process, whereas ProcessPending returns at once when
  // nothing is pending.
  void WaitMessage() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

  void BringToFront(NativeControl& window) override {
    QWidget* widget = static_cast<QtControl&>(window).Widget();
    widget->raise();
    widget->activateWindow();
  }

  void ShowErrorDialog(const std::string& title, const std::string& message) override {
    QMessageBox box(QMessageBox::Critical, FromBytes(title), FromBytes(message), QMessageBox::Ok);
    // exec runs a nested event loop, so notifiers still fire and DispatchWatch may be called
    // before the dialog is dismissed.
    box.exec();
  }

  void AddWatch(int id, int fd) override {
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [this, id] { FHost->DispatchWatch(id); });
    // Adding an id again deletes the notifier it had.
    FNotifiers[id] = std::move(notifier);
  }

  void RemoveWatch(int id) override {
    auto it = FNotifiers.find(id);
    if (it == FNotifiers.end()) return;
    // The notifier may be the one whose signal is running now.
    it->second->setEnabled(false);
    // Ownership passes to Qt, which deletes the notifier once control returns to the event loop;
    // erase then only drops an empty pointer.
    it->second.release()->deleteLater();
    FNotifiers.erase(it);
  }

 private:
  ToolkitHost* FHost;
  std::unique_ptr<QApplication> FApp;
  std::map<int, std::unique_ptr<QSocketNotifier>> FNotifiers;
};

// Connecting to the display first, so that a missing or refused display is
// an error we can report instead of Qt ending the process.
bool ProbeDisplay(std::string* error) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    *error = "DISPLAY is not set";
    return false;
  }
  // xcb_connect stores the screen number from the display name here. For ":0.2" that is 2, and a
  // server with one screen then fails the check below, since 2 >= 1.
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen);
  const int failure = connection ? xcb_connection_has_error(connection) : XCB_CONN_ERROR;
  // A display naming a screen the server does not have would make Qt abort.
  const int screens = failure ? 0 : xcb_setup_roots_length(xcb_get_setup(connection));
  // A connection in error must be released too. The setup data belongs to the connection, so the
  // screens are counted before this.
  if (connection) xcb_disconnect(connection);
  std::string reason;
  if (failure == XCB_CONN_CLOSED_INVALID_SCREEN || (!failure && (screen < 0 || screen >= screens)))
    reason = "it has no screen " + std::to_string(screen);
  else if (failure == XCB_CONN_CLOSED_PARSE_ERR)
    reason = "not a display name";
  else if (failure)
    reason = "no connection (X error " + std::to_string(failure) + ")";
  else
    return true;
  *error = std::string("cannot open display ") + display + ": " + reason;
  return false;
}

}  // namespace
}  // namespace gui

// Has C linkage so that it can be looked up by its plain name. Returns null with the reason in
// error when the display cannot be used; otherwise the caller gets a new toolkit.
extern "C" __attribute__((visibility("default"))) gui::UnixToolkit* uniqueinstance_toolkit_create(
    gui::ToolkitHost* host, std::string* error) {
  // Must come before the toolkit is made, because its constructor starts the QApplication.
  if (!gui::ProbeDisplay(error)) return nullptr;
  // A platform already named in the environment is kept; otherwise Qt gets the X11 plugin,
  // matching the display just probed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  return new gui::QtToolkit(host);
}
