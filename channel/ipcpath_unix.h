// Where the Unix transport keeps a server's files: a directory only this user
// can enter, one per user and machine (one per app inside a Flatpak
// sandbox), and inside it one socket and one lock file per server name and
// desktop. The lock file elects the one instance only among processes that
// look in the same directory, so the directory is the first usable one of a
// fixed order of places that nothing another user makes, takes or removes
// can change. That order, the conditions of each place and the checks on
// the chosen directory are told once, in docs/channel.md ("Where instances
// meet"); PrivateDirectoryIn follows that account.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace channel {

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

// The private directory for these roots (docs/channel.md), created when missing
// (and the runtime directory too, when it is missing in /run/user/<uid>)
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

// The desktop this process belongs to, by the rule of runtime/desktop_unix.h
// that the window follows too: $WAYLAND_DISPLAY, else the normalised
// $DISPLAY, else empty.
std::string DesktopScope();

// The file name stem for a transport name on a desktop: a readable part of
// the name made of [A-Za-z0-9_-] only, then "-" and a 64-bit hash of desktop
// and name in hex (both from servername.h, shared with the Win32 transport). Never holds "/" or starts with "."; at
// most maxLength bytes, the readable part cut first. Empty when maxLength is too small for the hash.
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

}  // namespace channel
