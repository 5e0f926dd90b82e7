/*
 * Gets xdg-activation tokens from the compositor and spends them on a surface, over a Wayland
 * connection that stays the caller's. The constructor binds the activation global on an event
 * queue of its own, so the round trips here dispatch only this object's events and leave those of
 * the connection's other users queued. If that setup fails, FActivation stays null and both
 * requests do nothing.
 */
#include "gui/qt/activation_wayland_qt.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "xdg-activation-v1-client-protocol.h"

namespace gui::qt {
namespace {

// The protocol version this code speaks.
constexpr std::uint32_t kActivationVersion = 1;
// Round trips awaited for a token before the request is given up.
constexpr int kTokenRoundTrips = 3;

// data is the address of FActivation: the first matching global is stored there, and a later one
// is ignored.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) noexcept {
  auto** activation = static_cast<xdg_activation_v1**>(data);
  if (*activation || std::strcmp(interface, xdg_activation_v1_interface.name) != 0) return;
  *activation = static_cast<xdg_activation_v1*>(
      wl_registry_bind(registry, name, &xdg_activation_v1_interface, kActivationVersion));
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) noexcept {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// Lives on AttentionToken's stack; done is separate from token so that an empty reply also ends
// the wait.
struct TokenReply {
  bool done = false;
  std::string token;
};
void OnTokenDone(void* data, xdg_activation_token_v1*, const char* token) noexcept {
  auto* reply = static_cast<TokenReply*>(data);
  reply->token = token;
  reply->done = true;
}
const xdg_activation_token_v1_listener kTokenListener = {OnTokenDone};

}  // namespace

XdgActivation::XdgActivation(wl_display* display) noexcept : FDisplay(display) {
  FQueue = wl_display_create_queue(display);
  FWrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!FQueue || !FWrapper) return;
  // The registry inherits the wrapper's queue at creation, so none of its events can land on the
  // default queue.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(FWrapper), FQueue);
  FRegistry = wl_display_get_registry(FWrapper);
  if (!FRegistry) return;
  wl_registry_add_listener(FRegistry, &kRegistryListener, &FActivation);
  // The globals come in one burst; the bound object belongs to FQueue too.
  if (wl_display_roundtrip_queue(FDisplay, FQueue) < 0) FActivation = nullptr;
}

// Proxies go before the queue they are attached to; the flush sends the destroy request still
// buffered.
XdgActivation::~XdgActivation() {
  if (FActivation) xdg_activation_v1_destroy(FActivation);
  if (FRegistry) wl_registry_destroy(FRegistry);
  if (FWrapper) wl_proxy_wrapper_destroy(FWrapper);
  if (FQueue) {
    wl_display_flush(FDisplay);
    wl_event_queue_destroy(FQueue);
  }
}

std::optional<std::string> XdgActivation::AttentionToken(wl_surface* surface) noexcept {
  if (!FActivation) return std::nullopt;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(FActivation);
  if (!request) return std::nullopt;
  TokenReply reply;
  xdg_activation_token_v1_add_listener(request, &kTokenListener, &reply);
  xdg_activation_token_v1_set_surface(request, surface);
  xdg_activation_token_v1_commit(request);
  // The compositor answers a commit at once; a round trip or two brings it.
  for (int trip = 0; trip < kTokenRoundTrips && !reply.done; ++trip)
    if (wl_display_roundtrip_queue(FDisplay, FQueue) < 0) break;
  // The listener holds the address of reply, so the request must go before this function returns.
  xdg_activation_token_v1_destroy(request);
  if (!reply.done || reply.token.empty()) return std::nullopt;
  return reply.token;
}

void XdgActivation::Activate(const std::string& token, wl_surface* surface) noexcept {
  if (!FActivation) return;
  xdg_activation_v1_activate(FActivation, token.c_str(), surface);
  // Without a flush the request could sit in the client's buffer.
  wl_display_flush(FDisplay);
}

}  // namespace gui::qt
