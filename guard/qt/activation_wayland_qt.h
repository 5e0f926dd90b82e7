// The compositor's xdg-activation global, bound on the connection Qt's
// Wayland platform holds, for one request. Its objects live on an event
// queue of their own, so that waiting for the compositor's answers here
// dispatches nothing of Qt's and Qt's dispatching nothing of ours.
#pragma once

#include <optional>
#include <string>

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_surface;
struct xdg_activation_v1;

namespace uniqueinstance::qt {

class XdgActivation {
 public:
  // Binds the global on display; Available() tells whether the compositor
  // has one.
  explicit XdgActivation(wl_display* display) noexcept;
  ~XdgActivation();
  XdgActivation(const XdgActivation&) = delete;
  XdgActivation& operator=(const XdgActivation&) = delete;

  bool Available() const noexcept { return activation_ != nullptr; }
  // A token for surface that proves no user action (no seat, no serial):
  // compositors take an activation with it as the window asking for
  // attention. Nothing when the compositor gives none.
  std::optional<std::string> AttentionToken(wl_surface* surface) noexcept;
  // Asks the compositor to activate surface; it judges by the token
  // whether to give the focus, to mark the window, or to do nothing.
  void Activate(const std::string& token, wl_surface* surface) noexcept;

 private:
  wl_display* display_;
  wl_event_queue* queue_ = nullptr;
  wl_display* wrapper_ = nullptr;  // the display, its new objects on queue_
  wl_registry* registry_ = nullptr;
  xdg_activation_v1* activation_ = nullptr;
};

}  // namespace uniqueinstance::qt
