// Serving a uniqueinstance::Guard from Qt's event loop: header only, for a
// program that links Qt itself (the guard's library never does).
//
//   uniqueinstance::Guard guard("org.example.viewer", handler);
//   if (guard.Start(uniqueinstance::ThisStart(argc, argv)).outcome != uniqueinstance::Outcome::First) return ...;
//   QApplication app(argc, argv);
//   uniqueinstance::QtServer server(guard);  // requests now reach handler from app.exec()
//   return app.exec();
//
// On Unix the guard's one descriptor (Guard::Fd) is watched by a
// QSocketNotifier; when it is readable, Guard::Dispatch handles what is
// ready, on the thread that made the server (the one that runs the loop),
// so the handler may touch the program's widgets. On Windows the guard is a
// message window of the thread that made it, which Qt's loop dispatches as
// any window: nothing is needed there, and the server is empty.
//
// Make the server after Start made this process the first instance, on the
// guard's thread, and end it before the guard (declared after it, it is).
// A guard that does not serve, or whose Fd is -1 (the loop of the GUI
// class library serves it already), leaves the server watching nothing.
#pragma once

#include <QtGlobal>

#include "guard/guard.h"

#if !defined(Q_OS_WIN)
#include <QObject>
#include <QSocketNotifier>
#include <exception>
#include <memory>
#endif

namespace uniqueinstance {

class QtServer {
 public:
  explicit QtServer(Guard& guard) {
#if !defined(Q_OS_WIN)
    if (!guard.Serving() || guard.Fd() < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(guard.Fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [&guard] {
      // Nothing may unwind through Qt's event loop.
      try {
        guard.Dispatch();
      } catch (const std::exception& e) {
        qWarning("uniqueinstance: %s", e.what());
      }
    });
#else
    static_cast<void>(guard);
#endif
  }
  QtServer(const QtServer&) = delete;
  QtServer& operator=(const QtServer&) = delete;

 private:
#if !defined(Q_OS_WIN)
  std::unique_ptr<QSocketNotifier> notifier_;
#endif
};

}  // namespace uniqueinstance
