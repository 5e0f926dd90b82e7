#include "guard/qt/servertime_x11_qt.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <utility>

namespace uniqueinstance::qt {
namespace {

// The type Qt's xcb platform gives its native events.
constexpr char kXcbEventType[] = "xcb_generic_event_t";

class ServerTimeFilter final : public QAbstractNativeEventFilter {
 public:
  void Ask(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t marker,
           std::function<void(xcb_timestamp_t)> done) {
    window_ = window;
    marker_ = marker;
    done_ = std::move(done);
    if (!installed_) {
      QCoreApplication::instance()->installNativeEventFilter(this);
      installed_ = true;
    }
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, marker, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (!done_ || eventType != kXcbEventType) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Only the server's own notification counts: one that another client
    // sent (its type has the high bit set) could carry any time.
    if (event->response_type != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window != window_ || notify->atom != marker_ || notify->state != XCB_PROPERTY_NEW_VALUE) return false;
    // The marker is this module's own; Qt has nothing to do with it.
    std::exchange(done_, {})(notify->time);
    return true;
  }

 private:
  bool installed_ = false;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t marker_ = XCB_ATOM_NONE;
  std::function<void(xcb_timestamp_t)> done_;
};

}  // namespace

void AskServerTime(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t marker,
                   std::function<void(xcb_timestamp_t)> done) {
  // Removes itself from the application, if that is still there, when the
  // module goes.
  static ServerTimeFilter filter;
  filter.Ask(connection, window, marker, std::move(done));
}

}  // namespace uniqueinstance::qt
