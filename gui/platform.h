// What each platform supplies to the application object: the process's
// event loop, and the widget set, made on first need.
#pragma once

#include "gui/activation.h"
#include "gui/widgetset.h"
#include "runtime/eventloop.h"

namespace gui::platform {

// Makes this process's event loop, installed as runtime::CurrentEventLoop().
// Does nothing when there is one.
void Startup();
// Tears down the widget set and the loop.
void Shutdown();
// The loop (made by Startup when there is none yet).
runtime::EventLoop& Loop();
// The widget set; made and connected to the display on the first call
// (on Unix by loading the Qt module, whose loop then takes over). Throws an
// runtime::Exception with a clear message when no display can be had.
WidgetSet& GetWidgetSet();
bool WidgetSetLoaded();
// Whether a widget set can be had at all (a display is there); never
// loads it.
bool DisplayAvailable();
// What the launcher gave this process to bring a window to the front with
// (empty where the platform needs none); entries that cannot be an id or a
// token are left out.
ActivationToken LauncherActivation();

}  // namespace gui::platform
