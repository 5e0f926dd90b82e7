// A keyboard for a headless mutter, as the tests need one: mutter hands out
// an xdg-activation token that it honours only for a real input event, and
// a headless mutter has no input devices. Its remote-desktop interface
// (org.gnome.Mutter.RemoteDesktop on the session bus) gives a session a
// virtual keyboard on the compositor's seat; mutter ends the session when
// the process that made it leaves the bus, so this helper stays.
//   mutter_keyboard
// Prints "ready" once the session runs and its keyboard has typed a first
// key (mutter gives its seat the keyboard then), then
// presses and releases a key (A) at each SIGUSR1 and prints "pressed N";
// ends the session at SIGTERM or SIGINT. Exit code 2 when it cannot do its
// part.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

enum {
  kCallTimeoutMs = 5000,
  // How long mutter may take to own its name on the bus.
  kStartupTries = 100,
  kStartupPauseUs = 100 * 1000,
  kKeyA = 30,  // evdev KEY_A
};

static const char kService[] = "org.gnome.Mutter.RemoteDesktop";
static const char kPath[] = "/org/gnome/Mutter/RemoteDesktop";
static const char kSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";

struct Keyboard {
  GDBusConnection* bus;
  char* session;
  GMainLoop* loop;
  int presses;
};

static void Fail(const char* what, GError* error) {
  fprintf(stderr, "mutter_keyboard: %s: %s\n", what, error ? error->message : "failed");
  exit(2);
}

static GVariant* CallSession(struct Keyboard* k, const char* method, GVariant* args, GError** error) {
  return g_dbus_connection_call_sync(k->bus, kService, k->session, kSessionInterface, method, args, NULL,
                                     G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, NULL, error);
}

static void Key(struct Keyboard* k, gboolean pressed) {
  GError* error = NULL;
  GVariant* reply = CallSession(k, "NotifyKeyboardKeycode", g_variant_new("(ub)", (guint32)kKeyA, pressed), &error);
  if (!reply) Fail("cannot type", error);
  g_variant_unref(reply);
}

static gboolean OnPress(gpointer data) {
  struct Keyboard* k = data;
  Key(k, TRUE);
  Key(k, FALSE);
  printf("pressed %d\n", ++k->presses);
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static gboolean OnQuit(gpointer data) {
  struct Keyboard* k = data;
  g_main_loop_quit(k->loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  struct Keyboard k = {0};
  GError* error = NULL;
  k.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!k.bus) Fail("no session bus", error);

  GVariant* created = NULL;
  for (int i = 0; i < kStartupTries && !created; ++i) {
    g_clear_error(&error);
    created = g_dbus_connection_call_sync(k.bus, kService, kPath, kService, "CreateSession", NULL,
                                          G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, NULL, &error);
    if (!created) g_usleep(kStartupPauseUs);
  }
  if (!created) Fail("cannot create a remote-desktop session", error);
  g_variant_get(created, "(o)", &k.session);
  g_variant_unref(created);

  GVariant* started = CallSession(&k, "Start", NULL, &error);
  if (!started) Fail("cannot start the remote-desktop session", error);
  g_variant_unref(started);
  // mutter adds the session's keyboard to its seat at the first key; until
  // then Wayland clients see a seat without a keyboard. No window is meant
  // to have the focus yet.
  Key(&k, TRUE);
  Key(&k, FALSE);

  k.loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGUSR1, OnPress, &k);
  g_unix_signal_add(SIGTERM, OnQuit, &k);
  g_unix_signal_add(SIGINT, OnQuit, &k);
  // Signals are taken from here on.
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(k.loop);

  GVariant* stopped = CallSession(&k, "Stop", NULL, NULL);
  if (stopped) g_variant_unref(stopped);
  g_free(k.session);
  g_object_unref(k.bus);
  return 0;
}
