#include <glib.h>

#include "guard/glib.h"
#include "tests/guard/guard_peer.h"

namespace guardpeer {
namespace {

struct Running {
  uniqueinstance::Guard* guard;
  GMainLoop* loop;
};

}  // namespace

bool RunGlibLoop(uniqueinstance::Guard& guard) {
  const guint source = uniqueinstance::glib::Attach(guard);
  if (source == 0) return false;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Running running{&guard, loop};
  // The program's own business beside the guard: it ends the loop once the
  // guard has stopped.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Running*>(data);
        if (r->guard->Serving()) return G_SOURCE_CONTINUE;
        g_main_loop_quit(r->loop);
        return G_SOURCE_REMOVE;
      },
      &running);
  g_main_loop_run(loop);
  g_source_remove(source);
  g_main_loop_unref(loop);
  return true;
}

}  // namespace guardpeer
