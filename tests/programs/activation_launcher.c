// A launcher on a Wayland desktop, as the tests need one. It shows a window
// of its own, which the compositor focuses as it would a window the user
// just clicked; gives the compositor's seat a keyboard where it has none
// and offers a virtual one (sway), so that the window receives the
// keyboard focus and with it an input serial; asks the compositor for an
// xdg-activation token with that seat and serial, as a launcher does for
// the program the user starts; and starts the command with the token in
// XDG_ACTIVATION_TOKEN.
//   activation_launcher [--token=compositor|none|forged] [--serial=enter|key]
//                       [--variable=NAME] COMMAND [ARG...]
// --token=none starts the command without a token, --token=forged with one
// the compositor never issued. --serial=key waits for a key press in the
// window (printing "focused" when the window has the keyboard) and asks
// with the serial of that press: mutter honours a token only for a key or
// button press. --variable names the environment variable that carries the
// token: DESKTOP_STARTUP_ID is where launchers on GLib before 2.76 put it;
// the other of the two is removed. Prints "token TOKEN" (or "token -")
// before the start and "exit CODE" when the command has ended (128+signal
// for a signal), then keeps its window, and so the focus it may still have,
// until it is killed; once its window has had the keyboard, "keyboard left"
// and "keyboard entered" tell when the compositor moves the focus away and
// back. Exit code 2 when it cannot do its part.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

enum {
  kWidth = 320,
  kHeight = 200,
  kBytesPerPixel = 4,
  kKeymapFormatXkbV1 = 1,  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
  kTimeoutMs = 10000,
};

static const char kForgedToken[] = "not-issued-by-the-compositor";
// A keymap the compositor can compile from the system's keyboard data.
static const char kKeymap[] =
    "xkb_keymap {\n"
    "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
    "  xkb_types { include \"complete\" };\n"
    "  xkb_compat { include \"complete\" };\n"
    "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
    "};\n";

struct Launcher {
  struct wl_display* display;
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct wl_seat* seat;
  struct xdg_wm_base* wmBase;
  struct xdg_activation_v1* activation;
  struct zwp_virtual_keyboard_manager_v1* keyboards;
  struct wl_surface* surface;
  struct wl_keyboard* keyboard;
  int configured;
  int hasKeyboard;
  int focused;
  int announce;    // tells of keyboard focus changes
  int waitForKey;  // the serial to ask with is a key press's
  int keyPressed;
  uint32_t serial;
  char* token;
};

static void Fail(const char* what) {
  fprintf(stderr, "activation_launcher: %s\n", what);
  exit(2);
}

static void OnGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  struct Launcher* l = data;
  (void)version;
  if (strcmp(interface, wl_compositor_interface.name) == 0)
    l->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  else if (strcmp(interface, wl_shm_interface.name) == 0)
    l->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  else if (strcmp(interface, wl_seat_interface.name) == 0 && !l->seat)
    l->seat = wl_registry_bind(registry, name, &wl_seat_interface, 5);
  else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
    l->wmBase = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
  else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
    l->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    l->keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}
static void OnGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

static void OnPing(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener kWmBaseListener = {OnPing};

static void OnSurfaceConfigure(void* data, struct xdg_surface* surface, uint32_t serial) {
  struct Launcher* l = data;
  xdg_surface_ack_configure(surface, serial);
  l->configured = 1;
}
static const struct xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

static void OnToplevelConfigure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                                struct wl_array* states) {
  (void)data, (void)toplevel, (void)width, (void)height, (void)states;
}
static void OnToplevelClose(void* data, struct xdg_toplevel* toplevel) { (void)data, (void)toplevel; }
static void OnToplevelBounds(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height) {
  (void)data, (void)toplevel, (void)width, (void)height;
}
static void OnToplevelCapabilities(void* data, struct xdg_toplevel* toplevel, struct wl_array* capabilities) {
  (void)data, (void)toplevel, (void)capabilities;
}
static const struct xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose, OnToplevelBounds,
                                                               OnToplevelCapabilities};

static void OnKeymap(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
  (void)data, (void)k, (void)format, (void)size;
  close(fd);
}
static void OnEnter(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* surface,
                    struct wl_array* keys) {
  struct Launcher* l = data;
  (void)k, (void)keys;
  if (surface == l->surface) {
    l->focused = 1;
    if (!l->waitForKey) l->serial = serial;
    if (l->announce) {
      printf("keyboard entered\n");
      fflush(stdout);
    }
  }
}
static void OnLeave(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* surface) {
  struct Launcher* l = data;
  (void)k, (void)serial;
  if (surface == l->surface) {
    l->focused = 0;
    if (l->announce) {
      printf("keyboard left\n");
      fflush(stdout);
    }
  }
}
static void OnKey(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
  struct Launcher* l = data;
  (void)k, (void)time, (void)key;
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !l->waitForKey || l->keyPressed) return;
  l->serial = serial;
  l->keyPressed = 1;
}
static void OnModifiers(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t depressed, uint32_t latched,
                        uint32_t locked, uint32_t group) {
  (void)data, (void)k, (void)serial, (void)depressed, (void)latched, (void)locked, (void)group;
}
static void OnRepeatInfo(void* data, struct wl_keyboard* k, int32_t rate, int32_t delay) {
  (void)data, (void)k, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter,     OnLeave,
                                                              OnKey,    OnModifiers, OnRepeatInfo};

static void OnCapabilities(void* data, struct wl_seat* seat, uint32_t capabilities) {
  struct Launcher* l = data;
  (void)seat;
  l->hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}
static void OnSeatName(void* data, struct wl_seat* seat, const char* name) { (void)data, (void)seat, (void)name; }
static const struct wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

static void OnTokenDone(void* data, struct xdg_activation_token_v1* token, const char* value) {
  struct Launcher* l = data;
  (void)token;
  l->token = strdup(value);
}
static const struct xdg_activation_token_v1_listener kTokenListener = {OnTokenDone};

// Dispatches events until *flag is set; fails after kTimeoutMs.
static void DispatchUntil(struct Launcher* l, const int* flag, const char* what) {
  int waited = 0;
  while (!*flag) {
    wl_display_flush(l->display);
    if (wl_display_dispatch_pending(l->display) < 0) Fail("lost the compositor");
    if (*flag) break;
    if (wl_display_prepare_read(l->display) != 0) continue;
    struct pollfd pfd = {wl_display_get_fd(l->display), POLLIN, 0};
    const int ready = poll(&pfd, 1, 100);
    if (ready > 0) {
      if (wl_display_read_events(l->display) < 0) Fail("lost the compositor");
    } else {
      wl_display_cancel_read(l->display);
      waited += 100;
      if (waited >= kTimeoutMs) {
        fprintf(stderr, "activation_launcher: timed out waiting for %s\n", what);
        exit(2);
      }
    }
  }
}

static int MemoryFile(size_t size, const void* contents) {
  int fd = memfd_create("activation_launcher", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) Fail("cannot make shared memory");
  if (contents && write(fd, contents, size) != (ssize_t)size) Fail("cannot fill shared memory");
  return fd;
}

static void ShowWindow(struct Launcher* l) {
  l->surface = wl_compositor_create_surface(l->compositor);
  struct xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(l->wmBase, l->surface);
  xdg_surface_add_listener(xdgSurface, &kSurfaceListener, l);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, l);
  xdg_toplevel_set_title(toplevel, "activation launcher");
  xdg_toplevel_set_app_id(toplevel, "activation_launcher");
  wl_surface_commit(l->surface);
  DispatchUntil(l, &l->configured, "the window's first configure");

  const size_t size = (size_t)kWidth * kHeight * kBytesPerPixel;
  const int fd = MemoryFile(size, NULL);
  uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) Fail("cannot map shared memory");
  for (size_t i = 0; i < size / kBytesPerPixel; ++i) pixels[i] = 0xff3060a0u;
  struct wl_shm_pool* pool = wl_shm_create_pool(l->shm, fd, (int32_t)size);
  struct wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, kWidth * kBytesPerPixel, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(l->surface, buffer, 0, 0);
  wl_surface_damage(l->surface, 0, 0, kWidth, kHeight);
  wl_surface_commit(l->surface);
}

static void PlugKeyboard(struct Launcher* l) {
  if (!l->hasKeyboard && l->keyboards) {
    struct zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(l->keyboards, l->seat);
    const int fd = MemoryFile(sizeof kKeymap, kKeymap);
    zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd, sizeof kKeymap);
    close(fd);
  }
  // Without a virtual keyboard of its own, one from elsewhere (mutter's
  // remote desktop) may be joining the seat.
  DispatchUntil(l, &l->hasKeyboard, "the seat's keyboard");
  l->keyboard = wl_seat_get_keyboard(l->seat);
  wl_keyboard_add_listener(l->keyboard, &kKeyboardListener, l);
  DispatchUntil(l, &l->focused, "the keyboard focus");
  if (l->waitForKey) {
    printf("focused\n");
    fflush(stdout);
    DispatchUntil(l, &l->keyPressed, "a key press");
  }
  l->announce = 1;
}

static void RequestToken(struct Launcher* l) {
  struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(l->activation);
  xdg_activation_token_v1_add_listener(request, &kTokenListener, l);
  xdg_activation_token_v1_set_serial(request, l->serial, l->seat);
  xdg_activation_token_v1_set_surface(request, l->surface);
  xdg_activation_token_v1_commit(request);
  while (!l->token)
    if (wl_display_roundtrip(l->display) < 0) Fail("lost the compositor");
  xdg_activation_token_v1_destroy(request);
}

static const char kTokenVariable[] = "XDG_ACTIVATION_TOKEN";
static const char kStartupIdVariable[] = "DESKTOP_STARTUP_ID";

int main(int argc, char** argv) {
  struct Launcher l;
  memset(&l, 0, sizeof l);
  const char* mode = "compositor";
  const char* serialFrom = "enter";
  const char* variable = kTokenVariable;
  int first = 1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    if (strncmp(argv[first], "--token=", 8) == 0)
      mode = argv[first] + 8;
    else if (strncmp(argv[first], "--serial=", 9) == 0)
      serialFrom = argv[first] + 9;
    else if (strncmp(argv[first], "--variable=", 11) == 0)
      variable = argv[first] + 11;
    else
      break;
  }
  if (first >= argc || (strcmp(mode, "compositor") && strcmp(mode, "none") && strcmp(mode, "forged")) ||
      (strcmp(serialFrom, "enter") && strcmp(serialFrom, "key")) ||
      (strcmp(variable, kTokenVariable) && strcmp(variable, kStartupIdVariable))) {
    fprintf(stderr,
            "usage: activation_launcher [--token=compositor|none|forged] [--serial=enter|key]\n"
            "                           [--variable=XDG_ACTIVATION_TOKEN|DESKTOP_STARTUP_ID] COMMAND [ARG...]\n");
    return 2;
  }
  l.waitForKey = strcmp(serialFrom, "key") == 0;
  l.display = wl_display_connect(NULL);
  if (!l.display) Fail("cannot connect to the Wayland display");
  struct wl_registry* registry = wl_display_get_registry(l.display);
  wl_registry_add_listener(registry, &kRegistryListener, &l);
  wl_display_roundtrip(l.display);
  if (!l.compositor || !l.shm || !l.seat || !l.wmBase || !l.activation)
    Fail("the compositor lacks a global this launcher needs");
  xdg_wm_base_add_listener(l.wmBase, &kWmBaseListener, &l);
  wl_seat_add_listener(l.seat, &kSeatListener, &l);
  wl_display_roundtrip(l.display);

  ShowWindow(&l);
  PlugKeyboard(&l);
  if (strcmp(mode, "compositor") == 0) RequestToken(&l);
  const char* token = strcmp(mode, "forged") == 0 ? kForgedToken : l.token;
  printf("token %s\n", token ? token : "-");
  fflush(stdout);

  const pid_t child = fork();
  if (child < 0) Fail("cannot fork");
  if (child == 0) {
    close(wl_display_get_fd(l.display));
    unsetenv(kTokenVariable);
    unsetenv(kStartupIdVariable);
    if (token) setenv(variable, token, 1);
    execvp(argv[first], argv + first);
    fprintf(stderr, "activation_launcher: cannot start %s: %s\n", argv[first], strerror(errno));
    _exit(127);
  }
  // The window stays responsive while the command runs.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) Fail("cannot wait for the command");
    wl_display_flush(l.display);
    wl_display_dispatch_pending(l.display);
    if (wl_display_prepare_read(l.display) == 0) {
      struct pollfd pfd = {wl_display_get_fd(l.display), POLLIN, 0};
      if (poll(&pfd, 1, 20) > 0)
        wl_display_read_events(l.display);
      else
        wl_display_cancel_read(l.display);
    }
  }
  printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  fflush(stdout);
  while (wl_display_dispatch(l.display) >= 0) {
  }
  return 0;
}
