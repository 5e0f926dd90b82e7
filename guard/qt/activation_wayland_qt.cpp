/*
 * Asks a Wayland compositor to activate a surface, and can first obtain a token for it. The
 * constructor binds the activation global through a display wrapper set to a private queue, and
 * objects created from it inherit that queue, so the round trips here dispatch only their events.
 * If setup fails, activation_ is null and both requests return without sending anything.
 */
#include "guard/qt/activation_wayland_qt.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "xdg-activation-v1-client-protocol.h"

namespace uniqueinstance::qt {
namespace {

// The protocol version this code speaks.
constexpr std::uint32_t kActivationVersion = 1;
// Round trips awaited for a token before the request is given up.
constexpr int kTokenRoundTrips = 3;

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) noexcept {
  auto** activation = static_cast<xdg_activation_v1**>(data);
  // data is the address of activation_, so the first match is kept and a compositor without the
  // interface leaves it null.
  if (*activation || std::strcmp(interface, xdg_activation_v1_interface.name) != 0) return;
  *activation = static_cast<xdg_activation_v1*>(
      wl_registry_bind(registry, name, &xdg_activation_v1_interface, kActivationVersion));
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) noexcept {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

struct TokenReply {
  bool done = false;
  std::string token;
};
void OnTokenDone(void* data, xdg_activation_token_v1*, const char* token) noexcept {
  auto* reply = static_cast<TokenReply*>(data);
  // Copied, because libwayland keeps the event's string only while the callback runs.
  reply->token = token;
  reply->done = true;
}
const xdg_activation_token_v1_listener kTokenListener = {OnTokenDone};

}  // namespace

XdgActivation::XdgActivation(wl_display* display) noexcept : display_(display) {
  queue_ = wl_display_create_queue(display);
  wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!queue_ || !wrapper_) return;
  // Must precede the registry request, since a new proxy takes its parent's queue. Setting the
  // queue on the display itself would affect Qt's objects too.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
  registry_ = wl_display_get_registry(wrapper_);
  if (!registry_) return;
  wl_registry_add_listener(registry_, &kRegistryListener, &activation_);
  // The globals come in one burst; the bound object belongs to queue_ too.
  if (wl_display_roundtrip_queue(display_, queue_) < 0) activation_ = nullptr;
}

XdgActivation::~XdgActivation() {
  if (activation_) xdg_activation_v1_destroy(activation_);
  if (registry_) wl_registry_destroy(registry_);
  if (wrapper_) wl_proxy_wrapper_destroy(wrapper_);
  if (queue_) {
    // The destroy requests above are only buffered; the flush sends them, as the connection
    // belongs to Qt and stays open.
    wl_display_flush(display_);
    wl_event_queue_destroy(queue_);
  }
}

std::optional<std::string> XdgActivation::AttentionToken(wl_surface* surface) noexcept {
  if (!activation_) return std::nullopt;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation_);
  if (!request) return std::nullopt;
  TokenReply reply;
  xdg_activation_token_v1_add_listener(request, &kTokenListener, &reply);
  xdg_activation_token_v1_set_surface(request, surface);
  xdg_activation_token_v1_commit(request);
  // The compositor answers a commit at once; a round trip or two brings it.
  for (int trip = 0; trip < kTokenRoundTrips && !reply.done; ++trip)
    if (wl_display_roundtrip_queue(display_, queue_) < 0) break;
  // The listener points at the local reply, so the token object has to go before this function
  // returns, answered or not.
  xdg_activation_token_v1_destroy(request);
  if (!reply.done || reply.token.empty()) return std::nullopt;
  return reply.token;
}

void XdgActivation::Activate(const std::string& token, wl_surface* surface) noexcept {
  if (!activation_) return;
  xdg_activation_v1_activate(activation_, token.c_str(), surface);
  // Nothing here waits for an answer, so the buffered request is pushed out now.
  wl_display_flush(display_);
}

}  // namespace uniqueinstance::qt
