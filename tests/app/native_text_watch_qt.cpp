// The Qt side: the test process shares the Qt module's libraries,
// so the memo's QPlainTextEdit is one of this application's widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <QPlainTextEdit>

#include "tests/app/native_text_watch.h"

namespace testing_support {

struct NativeTextWatch::Impl {
  QMetaObject::Connection connection;
  int changes = 0;
};

NativeTextWatch::NativeTextWatch() : FImpl(std::make_unique<Impl>()) {
  QPlainTextEdit* memo = nullptr;
  int found = 0;
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* edit = qobject_cast<QPlainTextEdit*>(widget);
    if (edit && edit->window()->isVisible()) {
      memo = edit;
      ++found;
    }
  }
  if (found != 1) {
    ADD_FAILURE() << "expected one memo on a visible window, found " << found;
    return;
  }
  FImpl->connection = QObject::connect(memo, &QPlainTextEdit::textChanged, [impl = FImpl.get()] { ++impl->changes; });
}

NativeTextWatch::~NativeTextWatch() {
  if (FImpl->connection) QObject::disconnect(FImpl->connection);
}

bool NativeTextWatch::Attached() const { return static_cast<bool>(FImpl->connection); }
int NativeTextWatch::Changes() const { return FImpl->changes; }

}  // namespace testing_support
