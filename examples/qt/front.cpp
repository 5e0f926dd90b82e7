// X11: the window manager grants _NET_ACTIVE_WINDOW to a request that
// carries the time of the user's action, which a launcher's startup id
// ends with ("..._TIME<n>"); the window takes the id as _NET_STARTUP_ID
// and the launcher's startup sequence is completed ("remove: ID=<id>"),
// so its busy cursor ends. QWidget::activateWindow would send the time of
// the last event this process saw, older than what the user did since.
//
// Wayland: Qt's Wayland platform activates a window with the token it
// finds in XDG_ACTIVATION_TOKEN (and clears it). Launchers built on older
// GLib put their token in DESKTOP_STARTUP_ID; it serves as well.
#include "front.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// _NET_ACTIVE_WINDOW from an application (not a pager).
constexpr std::uint32_t kSourceApplication = 1;
// A startup-notification message travels in pieces of 20 bytes.
constexpr std::size_t kStartupInfoPiece = 20;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The server time at the end of a startup id, 0 (now) when it has none.
xcb_timestamp_t StartupTime(const std::string& startupId) {
  const std::size_t at = startupId.rfind("_TIME");
  if (at == std::string::npos) return XCB_CURRENT_TIME;
  return static_cast<xcb_timestamp_t>(std::strtoul(startupId.c_str() + at + 5, nullptr, 10));
}

void CompleteStartup(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                     const std::string& startupId) {
  const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_STARTUP_ID"), utf8, 8,
                      static_cast<std::uint32_t>(startupId.size()), startupId.data());
  const std::string message = "remove: ID=" + startupId;
  const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN"), more = Atom(connection, "_NET_STARTUP_INFO");
  // The message with its terminating zero, in pieces.
  for (std::size_t at = 0; at <= message.size(); at += kStartupInfoPiece) {
    std::uint8_t piece[kStartupInfoPiece] = {};
    std::memcpy(piece, message.data() + at, std::min(kStartupInfoPiece, message.size() - std::min(at, message.size())));
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = window;
    event.type = at == 0 ? begin : more;
    std::memcpy(event.data.data8, piece, sizeof piece);
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
  }
}

void ActivateOnX11(QWidget& window, xcb_connection_t* connection, const std::string& startupId) {
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  if (!startupId.empty()) CompleteStartup(connection, root, id, startupId);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = Atom(connection, "_NET_ACTIVE_WINDOW");
  event.data.data32[0] = kSourceApplication;
  event.data.data32[1] = StartupTime(startupId);
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

}  // namespace

void BringToFront(QWidget& window, const std::string& startupId, const std::string& activationToken) {
  window.show();
  window.raise();
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    ActivateOnX11(window, x11->connection(), startupId);
    // Without a window manager that takes the request, Qt gives the
    // window the input focus itself.
    window.activateWindow();
    return;
  }
  const std::string& token = activationToken.empty() ? startupId : activationToken;
  if (!token.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
  window.activateWindow();
}
