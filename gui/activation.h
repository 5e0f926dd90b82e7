// What lets the running instance's window come to the front when a later
// start hands over to it. Window systems refuse to let a program that the
// user is not working with take the focus from the one the user is working
// with; a launcher therefore gives the program it starts a proof of the
// user's action, which the later start passes on to the running instance:
//   - on X11, the startup-notification id (DESKTOP_STARTUP_ID), whose
//     "_TIME<n>" suffix is the server time of the user's action;
//   - on Wayland, an xdg-activation token (XDG_ACTIVATION_TOKEN).
// Either may be missing; the window then asks as well as the window system
// allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gui {

struct ActivationToken {
  std::string startupId;           // X11 startup notification
  std::string xdgActivationToken;  // Wayland xdg-activation

  bool Empty() const { return startupId.empty() && xdgActivationToken.empty(); }
};

// Longer than any id or token a launcher makes.
inline constexpr std::size_t kMaxActivationTextLength = 4096;

// Whether text can be an id or a token: non-empty, bounded, printable ASCII
// without spaces. Anything else comes from no launcher and is not passed to
// the window system.
inline bool IsActivationText(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationTextLength) return false;
  for (char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace gui
