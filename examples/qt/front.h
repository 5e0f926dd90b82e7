// Bringing the window to the front for a later start, with the activation
// its launcher gave it (the startup id on X11, the xdg-activation token on
// Wayland): the proof a desktop asks for before it hands the focus to a
// window other than the one the user works in.
#pragma once

#include <QWidget>
#include <string>

void BringToFront(QWidget& window, const std::string& startupId, const std::string& activationToken);
