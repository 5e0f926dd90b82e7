// Bringing a Qt window to the front, per window system: each judges a
// request by what proves the user asked for it (gui/activation.h says what
// a launcher gives). uniqueinstance::Present (guard/qt.h) picks one; the
// program's Qt module calls the same.
#pragma once

#include <QWidget>
#include <string>

namespace uniqueinstance::qt {

// Under X11 (Qt's xcb platform), with the later start's startup id (empty
// for a start from a shell).
void BringToFrontX11(QWidget& window, const std::string& startupId) noexcept;
// Under Wayland (Qt's wayland platform), with the later start's
// xdg-activation token, else its startup id where a launcher put the token
// there.
void BringToFrontWayland(QWidget& window, const std::string& startupId, const std::string& activationToken) noexcept;
// Before the first window shows under Wayland: a start whose launcher gave
// its xdg-activation token in DESKTOP_STARTUP_ID only (GLib before 2.76)
// gets it in XDG_ACTIVATION_TOKEN too, where Qt takes it to activate the
// first window.
void AdoptStartupIdAsActivationToken() noexcept;

}  // namespace uniqueinstance::qt
