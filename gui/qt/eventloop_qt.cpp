/*
 * Runs the program's event loop on top of Qt's. Pump lets Qt deliver its events, and a descriptor
 * that becomes ready makes its notifier call the host's DispatchWatch with the watch's id.
 */
#include "gui/qt/eventloop_qt.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace gui {

QtLoop::QtLoop(runtime::EventLoopHost& host) : FHost(host), FDispatcher(QAbstractEventDispatcher::instance()) {}

QtLoop::~QtLoop() = default;

void QtLoop::Pump(runtime::PumpMode mode) noexcept {
  if (mode == runtime::PumpMode::WaitForEvents) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return;
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtLoop::Watch(runtime::WatchId id, runtime::Waitable fd, runtime::Readiness readiness) noexcept {
  auto notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), readiness == runtime::Readiness::Writable
                                                                                  ? QSocketNotifier::Write
                                                                                  : QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [this, id] { FHost.DispatchWatch(id); });
  // An id already in use has its old notifier deleted here.
  FNotifiers[id] = std::move(notifier);
  return true;
}

void QtLoop::Unwatch(runtime::WatchId id) noexcept {
  auto it = FNotifiers.find(id);
  if (it == FNotifiers.end()) return;
  // The notifier may be the one whose signal is running now.
  it->second->setEnabled(false);
  // release() keeps erase from deleting the notifier at once; deleteLater waits until control is
  // back in the event loop.
  it->second.release()->deleteLater();
  FNotifiers.erase(it);
}

void QtLoop::Wake() noexcept {
  // wakeUp is thread-safe, so another thread can end a waiting Pump.
  if (FDispatcher) FDispatcher->wakeUp();
}

}  // namespace gui
