// Where the Unix transport keeps a server's files: a directory only this user
// can enter, one per user, and inside it one socket and one lock file per
// server name and desktop.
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

// $XDG_RUNTIME_DIR/simpleipc when $XDG_RUNTIME_DIR is a directory of this
// user that no one else may enter, else <temp dir>/simpleipc-<uid>. Created
// with mode 0700 when missing and checked on every call: a directory, not a
// link, owned by this user, no access for group or others. Nothing when
// that check fails.
std::optional<std::string> PrivateDirectory();

// The desktop this process belongs to: $WAYLAND_DISPLAY, else $DISPLAY,
// else empty.
std::string DesktopScope();

// The file name stem for a transport name on a desktop: a readable part of
// the name made of [A-Za-z0-9_-] only, then "-" and a 64-bit hash of desktop
// and name in hex. Never holds "/" or starts with "."; at most maxLength
// bytes, the readable part cut first. Empty when maxLength is too small for
// the hash.
std::string FileStem(std::string_view desktop, std::string_view name, std::size_t maxLength);

struct ServerPaths {
  std::string socket;
  std::string lock;
};
// The paths of the server of transportName on this desktop, in the private
// directory (checked now). Nothing when the directory is unusable or its
// path leaves no room for a socket name.
std::optional<ServerPaths> PathsFor(std::string_view transportName);

}  // namespace simpleipc_unix
