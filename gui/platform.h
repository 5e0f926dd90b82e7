// What each platform supplies to the application object: the loop's two
// primitives, the toolkit (made on first need), and layout resources.
#pragma once

#include <optional>
#include <string>

#include "gui/widgetset.h"

namespace gui::platform {

// Sets up the loop of this process (on Unix, also the event-loop seam).
void Startup();
// Tears down the toolkit and the loop.
void Shutdown();
// Handles every pending message without waiting.
void ProcessPending();
// Sleeps until a message or watched event arrives.
void WaitMessage();
// The toolkit; loaded and connected to the display on the first call. Throws
// an rtl::Exception with a clear message when no display can be had.
WidgetSet& Toolkit();
bool ToolkitLoaded();
// Whether a toolkit can be had at all (a display is there); never loads it.
bool DisplayAvailable();
// The layout resource of a form class, or nothing.
std::optional<std::string> FindLayoutResource(const std::string& className);

}  // namespace gui::platform
