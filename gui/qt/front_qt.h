// Bringing a window to the front, per window system: each judges a request
// by what proves the user asked for it (see gui/activation.h).
#pragma once

#include <QWidget>

#include "gui/activation.h"

namespace gui::qt {

// Under X11 (Qt's xcb platform).
void BringToFrontX11(QWidget& window, const ActivationToken& token) noexcept;
// Under Wayland (Qt's wayland platform).
void BringToFrontWayland(QWidget& window, const ActivationToken& token) noexcept;
// Before the first window shows under Wayland: a start whose launcher gave
// its xdg-activation token in DESKTOP_STARTUP_ID only (GLib before 2.76)
// gets it in XDG_ACTIVATION_TOKEN too, where Qt takes it to activate the
// first window.
void AdoptStartupIdAsActivationToken() noexcept;

}  // namespace gui::qt
