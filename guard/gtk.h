// A GTK window on the guard: serving the guard from GTK's main loop
// (guard/glib.h) and bringing the window to the front with a later start's
// activation. Header only, for GTK 3 and GTK 4 (picked by the GTK headers
// the program includes); the program links GTK itself, the guard's library
// never does.
//
//   GtkWindow* window = nullptr;
//   uniqueinstance::Guard guard("org.example.viewer", [&](const uniqueinstance::Request& request) {
//     Show(request.arguments);
//     uniqueinstance::Present(window, request);
//     return uniqueinstance::Reply{0, "shown"};
//   });
//   guard.Start(uniqueinstance::gtk::ThisStart(argc, argv)) ... (before gtk_init)
//   gtk_init(); window = ...; gtk_window_present(window);
//   uniqueinstance::glib::Attach(guard);
//
// GTK 4 takes DESKTOP_STARTUP_ID out of the environment as soon as its
// library is loaded, before main runs, so that the programs it starts do
// not inherit it: uniqueinstance::ThisStart finds no startup id there.
// gtk::ThisStart reads the launcher's id and token from the environment
// the process was started with (on Linux, /proc/self/environ), where a
// variable taken out since is still there.
//
// Window systems give the focus to a window other than the one the user
// works in only on proof of the user's action. A launcher gives that proof
// to the program it starts, and a later start forwards it in its request:
//
// X11: the startup id (DESKTOP_STARTUP_ID), whose "_TIME<n>" suffix is the
// server time of the click or key that started it. The window manager
// grants an application's _NET_ACTIVE_WINDOW request when its time is not
// older than the user's latest action in any window (metacity, mutter and
// KWin judge so; openbox grants every one). The request carries the time
// from the startup id; a start without one (from a shell) was made just now,
// and the request carries the X server's current time
// (gdk_x11_get_server_time). GTK's own present without a time sends the
// last time GDK saw an event, at best the moment the focus left this
// window, which such a manager refuses: the window stays behind. The
// window takes the id as _NET_STARTUP_ID, and the launcher's startup
// sequence is completed ("remove: ID=<id>"), so its busy cursor ends. A
// minimised window stays minimised, its startup sequence completed all the
// same: activating it would restore it.
//
// Wayland: an xdg-activation token that the compositor issued to the
// launcher (XDG_ACTIVATION_TOKEN). Launchers on GLib before 2.76 put it in
// DESKTOP_STARTUP_ID instead, so that one serves when the other is empty.
// The token goes to GDK as the display's startup notification id, which
// GDK (GTK 3 and GTK 4) activates the window with on the present that
// follows, and forgets then. (GTK 4.8's gtk_window_set_startup_id before a
// present sends no activation with the token on Wayland: GDK then asks for
// a token of the window's own.) A token of the window's own
// proves no user action, and mutter refuses it.
#pragma once

#if !defined(_WIN32)

#include <gtk/gtk.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/glib.h"
#include "guard/guard.h"
#include "guard/parammessage.h"
#include "guard/request.h"

#if defined(GDK_WINDOWING_X11)
#if GTK_MAJOR_VERSION >= 4
#include <gdk/x11/gdkx.h>
#else
#include <gdk/gdkx.h>
#endif
#endif
#if defined(GDK_WINDOWING_WAYLAND)
#if GTK_MAJOR_VERSION >= 4
#include <gdk/wayland/gdkwayland.h>
#else
#include <gdk/gdkwayland.h>
#endif
#endif

namespace uniqueinstance {

namespace gtk_detail {

// What a launcher puts in a startup id before the time of the user's action.
inline constexpr std::string_view kTimeMarker = "_TIME";

// The server time in a startup id's "_TIME<n>" suffix; nothing when it has
// none, or a zero, which is no time.
inline std::optional<std::uint32_t> StartupIdTime(std::string_view id) {
  const std::size_t marker = id.rfind(kTimeMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(marker + kTimeMarker.size());
  if (digits.empty()) return std::nullopt;
  std::uint64_t time = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    time = time * 10 + static_cast<std::uint64_t>(c - '0');
    if (time > 0xFFFFFFFFu) return std::nullopt;
  }
  if (time == 0) return std::nullopt;
  return static_cast<std::uint32_t>(time);
}

#if defined(GDK_WINDOWING_X11)
#if GTK_MAJOR_VERSION >= 4
using NativeWindow = GdkSurface;
inline NativeWindow* NativeOf(GtkWindow* window) {
  return gtk_widget_get_realized(GTK_WIDGET(window)) ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
}
inline bool IsX11(NativeWindow* native) { return GDK_IS_X11_SURFACE(native); }
inline bool Minimised(NativeWindow* native) {
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(native)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}
inline void SetStartupId(NativeWindow* native, const char* id) {
  gdk_toplevel_set_startup_id(GDK_TOPLEVEL(native), id);
}
inline void SetUserTime(NativeWindow* native, std::uint32_t time) { gdk_x11_surface_set_user_time(native, time); }
inline void Focus(NativeWindow* native, std::uint32_t time) { gdk_toplevel_focus(GDK_TOPLEVEL(native), time); }
inline GdkDisplay* DisplayOf(NativeWindow* native) { return gdk_surface_get_display(native); }
#else
using NativeWindow = GdkWindow;
inline NativeWindow* NativeOf(GtkWindow* window) { return gtk_widget_get_window(GTK_WIDGET(window)); }
inline bool IsX11(NativeWindow* native) { return GDK_IS_X11_WINDOW(native); }
inline bool Minimised(NativeWindow* native) { return (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
inline void SetStartupId(NativeWindow* native, const char* id) { gdk_window_set_startup_id(native, id); }
inline void SetUserTime(NativeWindow* native, std::uint32_t time) { gdk_x11_window_set_user_time(native, time); }
inline void Focus(NativeWindow* native, std::uint32_t time) { gdk_window_focus(native, time); }
inline GdkDisplay* DisplayOf(NativeWindow* native) { return gdk_window_get_display(native); }
#endif

// The window's X11 side: completes the start the launcher announced, then
// asks the window manager for the focus with the time of the user's action
// (GDK sends _NET_ACTIVE_WINDOW from an application, or without a manager
// that takes it raises the window and sets the input focus itself). False
// when the window is not an X11 one.
inline bool PresentX11(GtkWindow* window, const Request& request) {
  NativeWindow* native = NativeOf(window);
  if (!native || !IsX11(native)) return false;
  std::optional<std::uint32_t> time;
  if (IsActivationText(request.startupId)) {
    time = StartupIdTime(request.startupId);
    SetStartupId(native, request.startupId.c_str());
    gdk_display_notify_startup_complete(DisplayOf(native), request.startupId.c_str());
    // The message is out before the handler returns, also when nothing
    // else follows it.
    gdk_display_flush(DisplayOf(native));
  }
  if (Minimised(native) || !gtk_widget_get_visible(GTK_WIDGET(window))) return true;
  // A start without a time in its id was made just now: the server's
  // time, asked for now, never the last time GDK saw (older than what the
  // user did since) nor 0 (which GDK replaces by that one).
  if (!time) time = gdk_x11_get_server_time(native);
  // The manager judges a restack by the window's own user time, and the
  // activation by the request's: both say the same.
  SetUserTime(native, *time);
  Focus(native, *time);
  gdk_display_flush(DisplayOf(native));
  return true;
}
#endif

// The token a later start forwarded: its launcher's xdg-activation token,
// else what that launcher put in the startup id.
inline std::string ForwardedToken(const Request& request) {
  if (IsActivationText(request.activationToken)) return request.activationToken;
  if (IsActivationText(request.startupId)) return request.startupId;
  return {};
}

#if defined(GDK_WINDOWING_WAYLAND)
// The window's Wayland side: the compositor judges the activation by the
// token. False when the window is not a Wayland one.
inline bool PresentWayland(GtkWindow* window, const Request& request) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(display)) return false;
  const std::string token = ForwardedToken(request);
  // GDK activates the window with the display's startup notification id
  // on its next present without a time, and forgets the id then.
  if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  gtk_window_present(window);
  return true;
}
#endif

}  // namespace gtk_detail

namespace gtk {

// What this start asks, as uniqueinstance::ThisStart says, with the
// launcher's startup id and activation token the process was started with
// where its environment has lost them (see above). Call it before
// gtk_init, which takes GTK's own options out of argv.
inline Request ThisStart(int argc, char** argv, const std::vector<std::string>& environmentNames = {}) {
  Request request = uniqueinstance::ThisStart(argc, argv, environmentNames);
  if (!request.startupId.empty() && !request.activationToken.empty()) return request;
  // NUL-terminated NAME=VALUE entries, as the process was started.
  std::ifstream in("/proc/self/environ", std::ios::binary);
  const std::string started((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto value = [&started](std::string_view name) -> std::string {
    for (std::size_t at = 0; at < started.size();) {
      std::size_t end = started.find('\0', at);
      if (end == std::string::npos) end = started.size();
      const std::string_view entry(started.data() + at, end - at);
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
        return std::string(entry.substr(name.size() + 1));
      at = end + 1;
    }
    return {};
  };
  if (request.startupId.empty()) request.startupId = value("DESKTOP_STARTUP_ID");
  if (request.activationToken.empty()) request.activationToken = value("XDG_ACTIVATION_TOKEN");
  return request;
}

}  // namespace gtk

// Brings window to the front for request, a later start's, with the
// activation its launcher gave it (see above). Call it from the guard's
// handler, on GTK's thread. The window system may refuse, and then the
// window stays where it is (or, on Wayland, is marked as asking for
// attention, where the compositor does so).
inline void Present(GtkWindow* window, const Request& request) {
  if (!window) return;
#if defined(GDK_WINDOWING_X11)
  if (gtk_detail::PresentX11(window, request)) return;
#endif
#if defined(GDK_WINDOWING_WAYLAND)
  if (gtk_detail::PresentWayland(window, request)) return;
#endif
  gtk_window_present(window);
}

}  // namespace uniqueinstance

#endif
