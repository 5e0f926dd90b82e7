// Serves a guard from a GLib main loop (GTK, GIO programs): the guard's
// descriptor becomes a source of the main context, and the guard's work is
// done when it is readable. Header-only; the program links GLib itself.
//
//   uniqueinstance::Guard guard(...);
//   if (guard.Start(uniqueinstance::ThisStart(argc, argv)).outcome == uniqueinstance::Outcome::First)
//     uniqueinstance::glib::Attach(guard);
//   g_main_loop_run(loop);
//
// Unix only: on Windows the guard is a message window, which a GLib
// program's loop does not pump for it; this header declares nothing there.
#pragma once

#if !defined(_WIN32)

#include <glib-unix.h>
#include <glib.h>

#include <exception>

#include "guard/guard.h"

namespace uniqueinstance::glib {

// Watches guard.Fd() from the default main context and calls
// guard.Dispatch() whenever it is readable. Returns the source's id (for
// g_source_remove, before the guard goes), or 0 when there is nothing to
// watch: the guard does not serve, or the GUI class library's loop serves
// it.
inline guint Attach(Guard& guard) {
  if (!guard.Serving() || guard.Fd() < 0) return 0;
  return g_unix_fd_add(
      guard.Fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        // Nothing may unwind through GLib's C frames.
        try {
          static_cast<Guard*>(data)->Dispatch();
        } catch (const std::exception& e) {
          g_warning("uniqueinstance: %s", e.what());
        }
        return G_SOURCE_CONTINUE;
      },
      &guard);
}

}  // namespace uniqueinstance::glib

#endif
