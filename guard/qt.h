// Serving a uniqueinstance::Guard from Qt's event loop (header only), and
// bringing a Qt window to the front for a later start (Present, in the
// library UniqueInstance::qt), for a program that links Qt itself (the
// guard's library never does).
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
//
// Present(window, request), from the handler, brings the program's window
// to the front with the activation the later start's launcher gave it
// (link UniqueInstance::qt, pkg-config uniqueinstance-qt):
//   - X11: the window manager is asked (_NET_ACTIVE_WINDOW) with the time
//     of the user's action, which a launcher's startup id ends with
//     ("..._TIME<n>"); a start without one (from a shell, or an id whose
//     time is 0) asks with the X server's current time, never 0. The window takes the id as
//     _NET_STARTUP_ID and the launcher's startup sequence is completed
//     ("remove: ID=<id>"). A manager that prevents focus stealing leaves
//     the window behind for a start the user has moved on from (a click in
//     another window after the start's time), so the user's keys keep
//     landing where the user works. Without a window manager the window
//     takes the input focus itself.
//   - Wayland: the compositor is asked by xdg-activation with the start's
//     token (request.activationToken, else a startup id that launchers on
//     GLib before 2.76 put the token in); without one the window asks for
//     attention. The compositor judges the token. The variables of this
//     process's own start (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID) are
//     removed from its environment: the window is shown, and Qt is not to
//     use that start's token again.
//   - Windows: SetForegroundWindow, which the later start allowed the
//     instance right before it sent the request.
// A window that is hidden or disabled stays as it is; a minimised one
// stays minimised (on X11 its startup sequence is completed all the same).
// Nothing throws: the window system may refuse the request anyway.
#pragma once

#include <QtGlobal>

#include "guard/guard.h"

#if !defined(Q_OS_WIN)
#include <QObject>
#include <QSocketNotifier>
#include <exception>
#include <memory>
#endif

class QWidget;

namespace uniqueinstance {

// Brings window to the front for the later start that sent request (above).
void Present(QWidget& window, const Request& request) noexcept;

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
