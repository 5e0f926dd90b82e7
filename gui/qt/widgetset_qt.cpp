/*
 * Gives each model control a Qt widget wrapped in a peer. CreateControl picks the widget by the
 * model's kind, hands it to a QtControl that owns it and connects its signals. State goes down
 * through the peer's setters; clicks, edits and close requests come back through NativeNotify.
 * Widgets and handlers hold plain references to the model, so it must outlive them.
 */
#include "gui/qt/widgetset_qt.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <new>

#include "guard/qt.h"
#include "gui/controls.h"

namespace gui {
namespace {

// The model's text is the bytes the platform gave, which on this desktop
// are UTF-8.
QString FromBytes(const std::string& text) {
  // The explicit length keeps embedded zero bytes. Invalid UTF-8 becomes replacement characters,
  // which ToBytes does not turn back.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TControl& model) : FModel(model) {}

 protected:
  // A close event arrives accepted, and Qt would then hide the window itself; ignoring it leaves
  // that to the model.
  void closeEvent(QCloseEvent* event) override {
    // The model decides; it hides the window itself when it closes.
    event->ignore();
    FModel.NativeNotify(NativeEvent::CloseRequested, {});
  }

 private:
  TControl& FModel;
};

class QtControl final : public NativeControl {
 public:
  explicit QtControl(QWidget* widget) : FWidget(widget) {}
  // Qt deletes a widget's children with it, so a child's peer must be destroyed before its form's
  // peer.
  ~QtControl() override { delete FWidget; }

  void SetBounds(int left, int top, int width, int height) noexcept override {
    // On a window setGeometry would place the client area, not the frame; a child's position is
    // relative to its parent.
    if (FWidget->isWindow()) {
      FWidget->move(left, top);        // frame position, as a window's Left/Top
      FWidget->resize(width, height);  // client size
    } else {
      FWidget->setGeometry(left, top, width, height);
    }
  }

  void SetText(const std::string& text) noexcept override {
    if (auto* button = qobject_cast<QPushButton*>(FWidget))
      button->setText(FromBytes(text));
    else
      FWidget->setWindowTitle(FromBytes(text));
  }

  void SetLines(const std::vector<std::string>& lines) noexcept override {
    auto* edit = qobject_cast<QPlainTextEdit*>(FWidget);
    if (!edit) return;
    const std::string text = JoinLines(lines, "\n");
    // setPlainText emits textChanged before it returns; the handler connected in CreateControl
    // reads this flag and stays silent.
    FSettingText = true;
    edit->setPlainText(FromBytes(text));
    FSettingText = false;
  }

  std::string Text() const noexcept override {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(FWidget)) return ToBytes(edit->toPlainText());
    if (auto* button = qobject_cast<QPushButton*>(FWidget)) return ToBytes(button->text());
    return ToBytes(FWidget->windowTitle());
  }

  void SetVisible(bool visible) noexcept override { FWidget->setVisible(visible); }
  bool IsVisible() const noexcept override { return FWidget->isVisible(); }
  bool IsEnabled() const noexcept override { return FWidget->isEnabled(); }

  QWidget* Widget() const { return FWidget; }
  // True while the model's lines are being put in, which is no user edit.
  bool SettingText() const { return FSettingText; }

 private:
  QWidget* FWidget;
  bool FSettingText = false;
};

}  // namespace

std::unique_ptr<NativeControl> QtWidgetSet::CreateControl(TControl& model, NativeControl* parent) noexcept {
  try {
    QWidget* parentWidget = parent ? static_cast<QtControl*>(parent)->Widget() : nullptr;
    QWidget* widget = nullptr;
    switch (model.Kind()) {
      case ControlKind::Form:
        widget = new FormWidget(model);
        // With a parent the form is a child widget, not a window, so SetBounds takes its
        // setGeometry branch.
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
    auto control = std::make_unique<QtControl>(widget);
    QtControl* peer = control.get();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
      // The widget is also the connection's context, so the connection ends when the peer deletes
      // it. The captured peer keeps its address when the unique_ptr is returned.
      QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [peer, edit, &model] {
        if (!peer->SettingText()) model.NativeNotify(NativeEvent::TextEdited, ToBytes(edit->toPlainText()));
      });
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QObject::connect(button, &QPushButton::clicked, button,
                       [&model] { model.NativeNotify(NativeEvent::Clicked, {}); });
    }
    // A child added to a window already on screen stays hidden until shown; under a hidden window
    // this only marks it to appear later.
    if (parentWidget) widget->show();  // children follow their window's visibility
    return control;
  } catch (const std::bad_alloc&) {
    return nullptr;  // the program reports that the window could not be made
  }
}

void QtWidgetSet::BringToFront(NativeControl& window, const ActivationToken& token) noexcept {
  // The same call as a program of its own on the guard makes (guard/qt.h).
  uniqueinstance::Request request;
  request.startupId = token.startupId;
  request.activationToken = token.xdgActivationToken;
  uniqueinstance::Present(*static_cast<QtControl&>(window).Widget(), request);
}

void QtWidgetSet::ShowErrorDialog(const std::string& title, const std::string& message) noexcept {
  QMessageBox box(QMessageBox::Critical, FromBytes(title), FromBytes(message), QMessageBox::Ok);
  // Runs a nested event loop until the box is dismissed, so timers and other events are still
  // handled meanwhile.
  box.exec();
}

}  // namespace gui
