/* What tests of a window manager's desktop need to see and do on the X
 * display, one command per call:
 *   desktop_x11 wm              the name of the live window manager (its
 *                               _NET_SUPPORTING_WM_CHECK window's
 *                               _NET_WM_NAME); exit code 1 when none runs
 *   desktop_x11 probe           exit code 0 once the window manager takes
 *                               new windows: it has managed a window of
 *                               this command's (a manager may announce
 *                               itself before it does: openbox drops the
 *                               map requests of its first moments, so the
 *                               window asks again while it is not managed)
 *   desktop_x11 active          the window the manager calls active, 0 for none
 *   desktop_x11 stacking        the managed windows, bottom to top
 *   desktop_x11 state WINDOW    normal, iconic or withdrawn (WM_STATE)
 *   desktop_x11 focused WINDOW  yes when the X server's input focus, where
 *                               keys go, is WINDOW or a window inside it;
 *                               else no
 *   desktop_x11 root-properties the names of the root window's properties
 *   desktop_x11 delete-root-properties NAME...
 *                               deletes these properties of the root
 *                               window (what a window manager leaves)
 *   desktop_x11 time            the server's current time
 *   desktop_x11 window TITLE    maps a top-level window that behaves as a
 *                               toolkit's: it takes the focus when clicked
 *                               and reports each click or key as its user
 *                               time (_NET_WM_USER_TIME). Prints its id, then
 *                               "input TIME" for each click or key. Runs
 *                               until killed.
 *   desktop_x11 startup-watch   prints "ready", then each startup-
 *                               notification message sent to the root
 *                               window, one a line. Runs until killed.
 * Windows are printed and given as decimal numbers. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* More windows than a test desktop has, in 32-bit units. */
enum { kMaxWindows = 1024 };
/* A startup-notification message longer than this is no test's. */
enum { kMaxStartupMessage = 4096 };
/* The probe window asks to be mapped this often, waiting this long for
 * the manager each time. */
enum { kProbeAttempts = 50, kProbeWaitMs = 200, kPollMs = 10 };

static Display* display;

static Atom AtomNamed(const char* name) { return XInternAtom(display, name, False); }

/* The 32-bit items of a property, NULL when it is missing or of another
 * type. */
static unsigned long* Items(Window window, const char* name, Atom type, unsigned long* count) {
  Atom actualType;
  int format;
  unsigned long after;
  unsigned char* data = NULL;
  *count = 0;
  if (XGetWindowProperty(display, window, AtomNamed(name), 0, kMaxWindows, False, type, &actualType, &format, count,
                         &after, &data) != Success)
    return NULL;
  if (actualType != type || format != 32 || !data) {
    if (data) XFree(data);
    *count = 0;
    return NULL;
  }
  return (unsigned long*)data;
}

static int IgnoreErrors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static int WindowManager(void) {
  Window root = DefaultRootWindow(display);
  unsigned long n = 0;
  unsigned long* check = Items(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &n);
  if (!check || n < 1) return 1;
  Window wm = check[0];
  XFree(check);
  /* A manager that has gone leaves the root's property naming a window
   * that is no more. */
  XSetErrorHandler(IgnoreErrors);
  unsigned long* self = Items(wm, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &n);
  int live = self && n >= 1 && self[0] == wm;
  if (self) XFree(self);
  if (!live) return 1;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* name = NULL;
  if (XGetWindowProperty(display, wm, AtomNamed("_NET_WM_NAME"), 0, 256, False, AtomNamed("UTF8_STRING"), &type,
                         &format, &count, &after, &name) != Success ||
      !name)
    return 1;
  printf("%.*s\n", (int)count, (const char*)name);
  XFree(name);
  return 0;
}

/* WM_STATE, as the window manager sets it on the windows it manages. */
static unsigned long WmState(Window window) {
  unsigned long n = 0;
  unsigned long* state = Items(window, "WM_STATE", AtomNamed("WM_STATE"), &n);
  unsigned long value = state && n >= 1 ? state[0] : WithdrawnState;
  if (state) XFree(state);
  return value;
}

static int Probe(void) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(display, window, "Probe");
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    XMapWindow(display, window);
    XSync(display, False);
    for (int waited = 0; waited < kProbeWaitMs; waited += kPollMs) {
      if (WmState(window) == NormalState) {
        XDestroyWindow(display, window);
        XSync(display, False);
        return 0;
      }
      usleep(kPollMs * 1000);
    }
  }
  return 1;
}

static int Active(void) {
  unsigned long n = 0;
  unsigned long* active = Items(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, &n);
  printf("%lu\n", active && n >= 1 ? active[0] : 0UL);
  if (active) XFree(active);
  return 0;
}

static int Stacking(void) {
  unsigned long n = 0;
  unsigned long* windows = Items(DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, &n);
  for (unsigned long i = 0; i < n; ++i) printf("%lu\n", windows[i]);
  if (windows) XFree(windows);
  return 0;
}

static int State(Window window) {
  static const char* const names[] = {"withdrawn", "normal", "zoom", "iconic", "inactive"};
  unsigned long value = WmState(window);
  printf("%s\n", value < sizeof names / sizeof names[0] ? names[value] : "unknown");
  return 0;
}

static int Focused(Window window) {
  Window focus = None, root = None, parent = None, *children = NULL;
  int revert = 0;
  unsigned int count = 0;
  XGetInputFocus(display, &focus, &revert);
  /* Up from the focus to the root: a toolkit may focus a child window. */
  while (focus != None && focus != PointerRoot && focus != window && focus != DefaultRootWindow(display)) {
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    focus = parent;
  }
  printf("%s\n", focus == window ? "yes" : "no");
  return 0;
}

static int RootProperties(void) {
  int count = 0;
  Atom* atoms = XListProperties(display, DefaultRootWindow(display), &count);
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(display, atoms[i]);
    printf("%s\n", name);
    XFree(name);
  }
  if (atoms) XFree(atoms);
  return 0;
}

static int DeleteRootProperties(int count, char** names) {
  for (int i = 0; i < count; ++i) XDeleteProperty(display, DefaultRootWindow(display), AtomNamed(names[i]));
  XSync(display, False);
  return 0;
}

/* The server stamps the notification of a property change, even of one
 * that appends nothing, with its time. */
static Time ServerTime(Window window) {
  Atom marker = AtomNamed("_DESKTOP_X11_TIME");
  XChangeProperty(display, window, marker, XA_INTEGER, 32, PropModeAppend, NULL, 0);
  XEvent event;
  do XWindowEvent(display, window, PropertyChangeMask, &event);
  while (event.xproperty.atom != marker);
  return event.xproperty.time;
}

static int PrintTime(void) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  printf("%lu\n", (unsigned long)ServerTime(window));
  return 0;
}

_Noreturn static void ToolkitWindow(const char* title) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 400, 300, 0, 0, 0xffffff);
  XStoreName(display, window, title);
  XWMHints hints;
  memset(&hints, 0, sizeof hints);
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  XSelectInput(display, window, ButtonPressMask | KeyPressMask);
  XMapWindow(display, window);
  XSync(display, False);
  printf("%lu\n", window);
  fflush(stdout);
  Atom userTime = AtomNamed("_NET_WM_USER_TIME");
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ButtonPress && event.type != KeyPress) continue;
    long time = (long)(event.type == ButtonPress ? event.xbutton.time : event.xkey.time);
    XChangeProperty(display, window, userTime, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&time, 1);
    XSync(display, False);
    printf("input %lu\n", (unsigned long)time);
    fflush(stdout);
  }
}

_Noreturn static void StartupWatch(void) {
  Window root = DefaultRootWindow(display);
  Atom begin = AtomNamed("_NET_STARTUP_INFO_BEGIN"), more = AtomNamed("_NET_STARTUP_INFO");
  XSelectInput(display, root, PropertyChangeMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  char message[kMaxStartupMessage + 20];
  size_t length = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    if (event.xclient.message_type == begin)
      length = 0;
    else if (event.xclient.message_type != more)
      continue;
    memcpy(message + length, event.xclient.data.b, 20);
    length += 20;
    if (memchr(event.xclient.data.b, 0, 20)) {
      printf("%s\n", message);
      fflush(stdout);
      length = 0;
    } else if (length >= kMaxStartupMessage) {
      length = 0;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: desktop_x11 wm|probe|active|stacking|state WINDOW|root-properties|delete-root-properties "
            "NAME...|time|window TITLE|startup-watch\n");
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "desktop_x11: cannot open display\n");
    return 1;
  }
  const char* command = argv[1];
  if (!strcmp(command, "wm")) return WindowManager();
  if (!strcmp(command, "probe")) return Probe();
  if (!strcmp(command, "active")) return Active();
  if (!strcmp(command, "stacking")) return Stacking();
  if (!strcmp(command, "state") && argc == 3) return State((Window)strtoul(argv[2], NULL, 0));
  if (!strcmp(command, "focused") && argc == 3) return Focused((Window)strtoul(argv[2], NULL, 0));
  if (!strcmp(command, "root-properties")) return RootProperties();
  if (!strcmp(command, "delete-root-properties")) return DeleteRootProperties(argc - 2, argv + 2);
  if (!strcmp(command, "time")) return PrintTime();
  if (!strcmp(command, "window") && argc == 3) ToolkitWindow(argv[2]);
  if (!strcmp(command, "startup-watch")) StartupWatch();
  fprintf(stderr, "desktop_x11: unknown command %s\n", command);
  return 2;
}
