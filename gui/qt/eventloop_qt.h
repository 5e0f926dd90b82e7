// The event-loop back end of the Qt module: Qt's own loop runs, and each
// watched descriptor is a socket notifier that reports to the program's
// loop.
#pragma once

#include <QSocketNotifier>
#include <map>
#include <memory>

#include "rtl/eventloop.h"

class QAbstractEventDispatcher;

namespace gui {

class QtLoop final : public rtl::EventLoopBackEnd {
 public:
  // Needs the QApplication, on this thread.
  explicit QtLoop(rtl::EventLoopHost& host);
  ~QtLoop() override;

  void Pump(rtl::PumpMode mode) noexcept override;
  bool Watch(rtl::WatchId id, rtl::Waitable fd, rtl::Readiness readiness) noexcept override;
  void Unwatch(rtl::WatchId id) noexcept override;
  void Wake() noexcept override;

 private:
  rtl::EventLoopHost& FHost;
  QAbstractEventDispatcher* FDispatcher;  // of the loop's thread, for Wake from others
  std::map<rtl::WatchId, std::unique_ptr<QSocketNotifier>> FNotifiers;
};

}  // namespace gui
