// Bringing a window to the front under X11.
//
// The window manager owns the focus and the stacking order. A program asks
// it for both with a _NET_ACTIVE_WINDOW client message to the root window
// that names the program an application (source indication 1) and carries
// the server time of the user's action the request answers. A manager that
// prevents focus stealing (metacity, for one) refuses a request older than
// the user's latest action in any window, as the windows report it in
// _NET_WM_USER_TIME, and at most marks the window as wanting attention; a
// restack request (ConfigureRequest, stack mode Above) it judges by the
// requesting window's own _NET_WM_USER_TIME. Qt's activateWindow() sends
// the time of the last event Qt saw, at best the moment the focus went to
// the other window: older than whatever the user has done there since, so
// the request is refused.
//
// The user's action here is the later start. When its launcher gave it a
// startup id, the id ends in "_TIME<n>", the server time of the click or
// key that started it: the request carries that time, and the startup
// sequence the launcher announced is completed: the window gets the id as
// _NET_STARTUP_ID, and the root window the message "remove: ID=<id>" in
// _NET_STARTUP_INFO_BEGIN/_NET_STARTUP_INFO pieces. A start without an id
// (from a shell, say) was made just now, so the request carries the
// server's current time, which comes with the event of a zero-length
// property append (servertime_x11_qt.h); the request goes out when that
// event arrives. The restack follows the activation request: a manager that
// grants the request takes its time as the window's user time, so it
// grants the restack too.
//
// Without a live window manager that handles _NET_ACTIVE_WINDOW (named in
// the root's _NET_SUPPORTED, alive by _NET_SUPPORTING_WM_CHECK), the
// program sets the input focus itself with that time and raises the
// window. A minimised window stays minimised: activating it would restore
// it. Every round trip is bounded; when the server does not answer in time
// the window is only raised.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPointer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "guard/parammessage.h"
#include "guard/qt/front_qt.h"
#include "guard/qt/servertime_x11_qt.h"
#include "guard/qt/startupid_x11_qt.h"
#include "guard/qt/xcb_x11_qt.h"

namespace uniqueinstance::qt {
namespace {

// All round trips of one request together.
constexpr auto kReplyTimeout = std::chrono::milliseconds(500);
// _NET_ACTIVE_WINDOW source indication of a request from an application.
constexpr std::uint32_t kSourceApplication = 1;
// A startup-notification message travels in pieces of this many bytes,
// its terminating zero included.
constexpr std::size_t kStartupInfoPiece = 20;
// WM_STATE of a window the window manager has minimised (ICCCM).
constexpr std::uint32_t kIconicState = 3;
// More atoms than any window manager announces, in 32-bit units.
constexpr std::uint32_t kMaxSupportedAtoms = 4096;

enum Atom : std::size_t {
  kNetActiveWindow,
  kNetSupported,
  kNetSupportingWmCheck,
  kNetStartupId,
  kNetStartupInfoBegin,
  kNetStartupInfo,
  kUtf8String,
  kWmState,
  kServerTimeMarker,
  kAtomCount
};
constexpr std::array<const char*, kAtomCount> kAtomNames = {"_NET_ACTIVE_WINDOW",
                                                            "_NET_SUPPORTED",
                                                            "_NET_SUPPORTING_WM_CHECK",
                                                            "_NET_STARTUP_ID",
                                                            "_NET_STARTUP_INFO_BEGIN",
                                                            "_NET_STARTUP_INFO",
                                                            "UTF8_STRING",
                                                            "WM_STATE",
                                                            "_UNIQUEINSTANCE_SERVER_TIME"};
using Atoms = std::array<xcb_atom_t, kAtomCount>;

// Atoms stay the same as long as the server runs, which is as long as the
// connection; they are asked for once.
const Atoms* ProtocolAtoms(xcb_connection_t* connection, XcbDeadline deadline) {
  static std::optional<Atoms> known;
  if (known) return &*known;
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
  for (std::size_t i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  Atoms atoms{};
  bool complete = true;
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    auto reply = AwaitXcbReply<xcb_intern_atom_reply_t>(connection, cookies[i], deadline);
    if (reply && reply->atom != XCB_ATOM_NONE)
      atoms[i] = reply->atom;
    else
      complete = false;
  }
  if (!complete) return nullptr;
  known = atoms;
  return &*known;
}

std::optional<xcb_window_t> WindowProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie,
                                           XcbDeadline deadline) {
  auto reply = AwaitXcbReply<xcb_get_property_reply_t>(connection, cookie, deadline);
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return std::nullopt;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// What a request for the window goes by.
struct Target {
  xcb_connection_t* connection;
  const Atoms* atoms;
  xcb_window_t window;
  xcb_window_t root;
  bool managerActivates;  // a live window manager handles _NET_ACTIVE_WINDOW
  bool iconic;            // minimised, as the window manager says
};

// A live window manager names a window of its own in the root's
// _NET_SUPPORTING_WM_CHECK, and that window names itself; one that has gone
// leaves the root's properties behind.
bool ManagerActivates(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t root, XcbDeadline deadline) {
  auto checkCookie = xcb_get_property(connection, 0, root, atoms[kNetSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
  auto supportedCookie =
      xcb_get_property(connection, 0, root, atoms[kNetSupported], XCB_ATOM_ATOM, 0, kMaxSupportedAtoms);
  const std::optional<xcb_window_t> check = WindowProperty(connection, checkCookie, deadline);
  auto supported = AwaitXcbReply<xcb_get_property_reply_t>(connection, supportedCookie, deadline);
  if (!check || !supported || supported->type != XCB_ATOM_ATOM || supported->format != 32) return false;
  const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const auto* last = first + xcb_get_property_value_length(supported.get()) / 4;
  if (std::find(first, last, atoms[kNetActiveWindow]) == last) return false;
  auto selfCookie = xcb_get_property(connection, 0, *check, atoms[kNetSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
  return WindowProperty(connection, selfCookie, deadline) == check;
}

std::optional<Target> FindTarget(QWidget& window, XcbDeadline deadline) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return std::nullopt;
  const Atoms* atoms = ProtocolAtoms(connection, deadline);
  if (!atoms) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  auto geometryCookie = xcb_get_geometry(connection, id);
  // Qt learns of a minimising from the same property, but maybe later.
  auto stateCookie = xcb_get_property(connection, 0, id, (*atoms)[kWmState], (*atoms)[kWmState], 0, 1);
  auto geometry = AwaitXcbReply<xcb_get_geometry_reply_t>(connection, geometryCookie, deadline);
  auto state = AwaitXcbReply<xcb_get_property_reply_t>(connection, stateCookie, deadline);
  if (!geometry || !state) return std::nullopt;
  const bool iconic = state->format == 32 && xcb_get_property_value_length(state.get()) >= 4 &&
                      *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) == kIconicState;
  return Target{connection, atoms, id, geometry->root, ManagerActivates(connection, *atoms, geometry->root, deadline),
                iconic};
}

void SendToRoot(const Target& target, xcb_client_message_event_t event, std::uint32_t mask) {
  // The event travels as 32 bytes, whatever the struct's size.
  char wire[32] = {};
  std::memcpy(wire, &event, std::min(sizeof event, sizeof wire));
  xcb_send_event(target.connection, 0, target.root, mask, wire);
}

// The user acted at time: the window comes to the front.
void Activate(QWidget& window, const Target& target, xcb_timestamp_t time) {
  const Atoms& atoms = *target.atoms;
  if (target.managerActivates) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target.window;
    event.type = atoms[kNetActiveWindow];
    event.data.data32[0] = kSourceApplication;
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_WINDOW_NONE;  // no window of this program is active
    SendToRoot(target, event, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  } else {
    xcb_set_input_focus(target.connection, XCB_INPUT_FOCUS_PARENT, target.window, time);
  }
  window.raise();
  xcb_flush(target.connection);
}

// Tells the launcher and the window manager that the start announced as id
// has its window.
void CompleteStartup(const Target& target, const std::string& id) {
  const Atoms& atoms = *target.atoms;
  xcb_change_property(target.connection, XCB_PROP_MODE_REPLACE, target.window, atoms[kNetStartupId], atoms[kUtf8String],
                      8, static_cast<std::uint32_t>(id.size()), id.data());
  const std::string message = StartupRemoveMessage(id);
  const std::size_t length = message.size() + 1;  // with its terminating zero
  for (std::size_t offset = 0; offset < length; offset += kStartupInfoPiece) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = target.window;
    event.type = offset == 0 ? atoms[kNetStartupInfoBegin] : atoms[kNetStartupInfo];
    std::memcpy(event.data.data8, message.c_str() + offset, std::min(kStartupInfoPiece, length - offset));
    SendToRoot(target, event, XCB_EVENT_MASK_PROPERTY_CHANGE);
  }
  xcb_flush(target.connection);
}

}  // namespace

void BringToFrontX11(QWidget& window, const std::string& startupId) noexcept {
  try {
    const std::optional<Target> target = FindTarget(window, std::chrono::steady_clock::now() + kReplyTimeout);
    if (!target) {
      if (!window.isMinimized()) window.raise();
      return;
    }
    // The start the launcher announced has its window, minimised or not.
    std::optional<xcb_timestamp_t> launched;
    if (IsActivationText(startupId)) {
      launched = StartupIdTime(startupId);
      CompleteStartup(*target, startupId);
    }
    if (target->iconic || window.isMinimized()) return;
    if (launched) {
      Activate(window, *target, *launched);
      return;
    }
    AskServerTime(target->connection, target->window, (*target->atoms)[kServerTimeMarker],
                  [target = *target, widget = QPointer<QWidget>(&window)](xcb_timestamp_t now) {
                    // The window may have gone, or been minimised, meanwhile.
                    if (!widget || static_cast<xcb_window_t>(widget->winId()) != target.window) return;
                    xcb_delete_property(target.connection, target.window, (*target.atoms)[kServerTimeMarker]);
                    if (widget->isVisible() && !widget->isMinimized()) Activate(*widget, target, now);
                    xcb_flush(target.connection);
                  });
  } catch (...) {
    // Bringing to the front is a request the window system may refuse
    // anyway; running out of memory for it changes nothing else.
  }
}

}  // namespace uniqueinstance::qt
