// Where the Unix transport keeps a server's files: a directory only this user
// can enter, one per user and machine (one per app inside a Flatpak
// sandbox), and inside it one socket and one lock file per server name and
// desktop.
//
// The lock file elects the one instance only among processes that look in
// the same directory. So no other user may be able to create, enter or
// pre-empt that directory, and every process of the user must arrive at the
// same one from the same environment, whatever other users do. The choice
// is therefore a fixed order of places, and nothing another user can make,
// take or remove moves a start from one place to the next:
//   1. inside a Flatpak sandbox, $XDG_RUNTIME_DIR/app/$FLATPAK_ID/simpleipc.
//      The sandbox is known by $FLATPAK_ID holding an app id (letters,
//      digits, '_', '-' and '.', not starting with '.') and $XDG_RUNTIME_DIR
//      being private as in 2. Each sandbox has a runtime directory of its
//      own; the app folder in it is the one part that Flatpak shares among
//      the app's instances, so they meet there. The app folder passes the
//      same checks as the directory itself; when it is missing (nothing is
//      shared) the order goes on at 2, and each sandbox is a place of its
//      own;
//   2. $XDG_RUNTIME_DIR/simpleipc when $XDG_RUNTIME_DIR is an absolute path
//      to a private directory of this user (under Snap that is
//      /run/user/<uid>/snap.<name>: the snap's instances meet each other);
//   3. /run/user/<uid>/simpleipc when /run/user/<uid> is a private directory
//      of this user (what $XDG_RUNTIME_DIR names in a login session, so that
//      a start without the variable meets one with it);
//   4. <home>/.cache/simpleipc/<host name> (or the shorter
//      <home>/.simpleipc-<hash of the host name> when that leaves no room
//      for a socket name), <home> being $HOME when it is an absolute path to
//      a directory of this user, else the home of the user's passwd entry.
//      Homes may be shared between machines, and a socket serves one. The
//      home is used when it is a directory of this user, writable (not on a
//      read-only file system) and leaves room for a socket name in one of
//      the two forms; what is wrong under it then is an error;
//   5. only without such a home: <temp>/simpleipc-<uid>, <temp> being
//      $TMPDIR when that is an absolute path to a directory this user can
//      write and short enough for a socket path, else /tmp. The temp dir is
//      everyone's: when another user holds the name, the start fails and
//      says so, and it never looks elsewhere, for a place that depends on
//      what another user did would part this process from the others.
// A place that leaves no room for a socket name is passed over. The chosen
// directory is created with mode 0700 when missing and checked on every
// use: a directory, not a link, owned by this user, no access for group or
// others. A chosen directory that fails the check is an error, not a reason
// to look further.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace simpleipc_unix {

// The longest path a Unix socket address holds (sun_path less its NUL).
inline constexpr std::size_t kMaxSocketPath = 107;
// File name endings of a server's two files.
inline constexpr std::string_view kSocketSuffix = ".sock";
inline constexpr std::string_view kLockSuffix = ".lock";

// What the choice of the private directory depends on, read from the
// environment and the system by CurrentRoots. Empty strings are unset.
struct DirectoryRoots {
  std::string runtimeDir;  // $XDG_RUNTIME_DIR
  std::string flatpakId;   // $FLATPAK_ID
  std::string userRunDir;  // /run/user/<uid>
  std::string tempDir;     // $TMPDIR
  std::string systemTempDir;
  std::string homeVar;     // $HOME
  std::string passwdHome;  // the home directory of the user's passwd entry
  std::string hostName;
};
DirectoryRoots CurrentRoots();

// The private directory for these roots (see above), created when missing
// and checked now. Nothing when none is usable; then *error, when given,
// is "<directory>: <reason>".
std::optional<std::string> PrivateDirectoryIn(const DirectoryRoots& roots, std::string* error = nullptr);

// The private directory of this process's user: PrivateDirectoryIn of
// CurrentRoots().
std::optional<std::string> PrivateDirectory(std::string* error = nullptr);

// An X display name with what does not change the desktop taken out: the
// screen number, and the host when it is empty or "unix" (the local
// socket). ":0", ":0.0", "unix:0" and "unix:0.0" all give ":0",
// "localhost:10.0" gives "localhost:10". A name of another form is kept as
// it is.
std::string NormalisedDisplay(std::string_view display);

// The desktop this process belongs to, by the rule of rtl/desktop_unix.h
// that the window follows too: $WAYLAND_DISPLAY, else the normalised
// $DISPLAY, else empty.
std::string DesktopScope();

// The file name stem for a transport name on a desktop: a readable part of
// the name made of [A-Za-z0-9_-] only, then "-" and a 64-bit hash of desktop
// and name in hex (both from servername.h, shared with the Win32 transport). Never holds "/" or starts with "."; at most maxLength
// bytes, the readable part cut first. Empty when maxLength is too small for
// the hash.
std::string FileStem(std::string_view desktop, std::string_view name, std::size_t maxLength);

struct ServerPaths {
  std::string socket;
  std::string lock;
};
// The paths of the server of transportName on this desktop, in the private
// directory (checked now). Nothing when the directory is unusable or its
// path leaves no room for a socket name; then *error, when given, is
// "<directory or path>: <reason>".
std::optional<ServerPaths> PathsFor(std::string_view transportName, std::string* error = nullptr);

}  // namespace simpleipc_unix
