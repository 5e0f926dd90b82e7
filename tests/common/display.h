// The display as tests shared by the Linux and Windows builds see it.
#pragma once

namespace testing_support {

// Whether this test process can show windows: on Unix an X display is set,
// on Windows the desktop is there.
bool HasDisplay();
// Makes this process see no display from here on, so that errors go to
// standard error rather than into a dialog. On Unix it forgets DISPLAY and
// WAYLAND_DISPLAY; a Windows process always has its desktop, so there it
// changes nothing.
void HideDisplay();

}  // namespace testing_support
