// The event-loop back end of the Qt module: Qt's own loop runs, and each
// watched descriptor is a socket notifier that reports to the program's
// loop.
#pragma once

#include <QSocketNotifier>
#include <map>
#include <memory>

#include "runtime/eventloop.h"

class QAbstractEventDispatcher;

namespace gui {

class QtLoop final : public runtime::EventLoopBackEnd {
 public:
  // Needs the QApplication, on this thread.
  explicit QtLoop(runtime::EventLoopHost& host);
  ~QtLoop() override;

  void Pump(runtime::PumpMode mode) noexcept override;
  bool Watch(runtime::WatchId id, runtime::Waitable fd, runtime::Readiness readiness) noexcept override;
  void Unwatch(runtime::WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  runtime::EventLoopHost& FHost;
  QAbstractEventDispatcher* FDispatcher;  // of the loop's thread, for Wake from others
  std::map<runtime::WatchId, std::unique_ptr<QSocketNotifier>> FNotifiers;
};

}  // namespace gui
