#include "channel/ipcpath_unix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channel/servername.h"
#include "runtime/desktop_unix.h"
#include "runtime/format.h"
#include "runtime/syserror.h"

namespace channel {
namespace {

constexpr std::string_view kRuntimeSubdir = "simpleipc";
constexpr std::string_view kFlatpakAppsDir = "app";
constexpr std::string_view kUserRunRoot = "/run/user/";
constexpr std::string_view kSystemTempDir = "/tmp";
constexpr std::string_view kTempDirPrefix = "simpleipc-";
constexpr std::string_view kHomeCacheDir = ".cache";
constexpr std::string_view kHomeSubdir = "simpleipc";
constexpr std::string_view kShortHomePrefix = ".simpleipc-";
constexpr std::string_view kUnknownHost = "localhost";
constexpr std::string_view kLocalDisplayHost = "unix";
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kOthersBits = 077;
constexpr std::size_t kMaxReadablePart = 40;
constexpr std::size_t kPasswdBufferSize = 16 * 1024;
constexpr std::size_t kHostNameBufferSize = 256;

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// path without trailing slashes, so that one directory is one string.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string base = Trimmed(dir);
  if (base.empty() || base.back() != '/') base += '/';
  return base + std::string(name);
}

std::string OsReason(const std::string& path, int error) {
  return path + ": " + runtime::SystemErrorText(static_cast<unsigned long>(error));
}

// The length of the shortest socket path in dir: the hash alone as the stem.
std::size_t ShortestSocketPath(const std::string& dir) {
  return dir.size() + 1 + kHashDigits + std::max(kSocketSuffix.size(), kLockSuffix.size());
}
bool LeavesRoomForSocket(const std::string& dir) { return ShortestSocketPath(dir) <= kMaxSocketPath; }
std::string TooLongReason(const std::string& dir) {
  return runtime::Format("%s: socket path of %u bytes does not fit (max %u)", dir, ShortestSocketPath(dir),
                         kMaxSocketPath);
}

// What lies at a path that is to be the private directory.
enum class Verdict {
  Private,  // a directory of this user that no one else may use
  Missing,
  Taken,   // anything else than a directory of this user: a link, a file, another owner's
  Open,    // a directory of this user that group or others may use
  Failed,  // cannot be looked at
};
struct Finding {
  Verdict verdict;
  std::string reason;  // "<path>: <reason>" unless Private
};

Finding Examine(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return {errno == ENOENT ? Verdict::Missing : Verdict::Failed, OsReason(path, errno)};
  if (S_ISLNK(st.st_mode)) return {Verdict::Taken, path + ": is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return {Verdict::Taken, path + ": is not a directory"};
  if (st.st_uid != ::geteuid()) return {Verdict::Taken, runtime::Format("%s: owned by user %u", path, st.st_uid)};
  if ((st.st_mode & kOthersBits) != 0) {
    return {Verdict::Open, runtime::Format("%s: mode 0%u%u%u lets others in", path, (st.st_mode >> 6) & 7,
                                           (st.st_mode >> 3) & 7, st.st_mode & 7)};
  }
  return {Verdict::Private, {}};
}

// Examines path, creating it (mode 0700) first when nothing is there: a
// directory that is there already, as at nearly every start, costs one look.
// What another process makes or removes in between is examined as it is
// then.
Finding Ensure(const std::string& path) {
  Finding found = Examine(path);
  if (found.verdict != Verdict::Missing) return found;
  const int createError = ::mkdir(path.c_str(), kPrivateMode) == 0 ? 0 : errno;
  found = Examine(path);
  if (found.verdict == Verdict::Missing) return {Verdict::Failed, OsReason(path, createError ? createError : ENOENT)};
  return found;
}

// A directory (links followed) that this user owns.
bool IsOwnDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// $TMPDIR is taken only when the server files can go there.
std::string TempDirFor(const DirectoryRoots& roots, std::string_view name) {
  const std::string fallback = roots.systemTempDir.empty() ? std::string(kSystemTempDir) : roots.systemTempDir;
  if (!IsAbsolute(roots.tempDir)) return fallback;
  struct stat st {};
  if (::stat(roots.tempDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fallback;
  if (::faccessat(AT_FDCWD, roots.tempDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fallback;
  if (!LeavesRoomForSocket(Join(roots.tempDir, name))) return fallback;
  return roots.tempDir;
}

// The host name as one safe path component.
std::string HostComponent(const std::string& hostName) {
  std::string host;
  for (char c : hostName) host += IsReadable(c) || c == '.' ? c : '_';
  if (host.empty()) host = kUnknownHost;
  if (host[0] == '.') host[0] = '_';
  return host;
}

// The place under the home, <home>/.cache/simpleipc/<host> or, when that is
// too long, <home>/.simpleipc-<hash of host>, with the directories on the
// way to it in *parents. Empty when the user has no home to put it in: none
// known, not a directory of this user, read-only, or too deep for either
// form; then *why says which and why. All of that is this user's (or the
// administrator's) doing: no other user can change the answer.
std::string HomePlace(const DirectoryRoots& roots, std::vector<std::string>* parents, std::string* why) {
  const std::string home =
      Trimmed(IsAbsolute(roots.homeVar) && IsOwnDirectory(roots.homeVar) ? roots.homeVar : roots.passwdHome);
  if (!IsAbsolute(home)) {
    *why = "the home directory: none is known";
    return {};
  }
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) {
    *why = OsReason(home, errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = home + ": is not a directory";
    return {};
  }
  if (st.st_uid != ::geteuid()) {
    *why = runtime::Format("%s: owned by user %u", home, st.st_uid);
    return {};
  }
  struct statvfs volume {};
  if (::statvfs(home.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    *why = home + ": is on a read-only file system";
    return {};
  }
  const std::string cache = Join(home, kHomeCacheDir);
  const std::string dir = Join(Join(cache, kHomeSubdir), HostComponent(roots.hostName));
  if (LeavesRoomForSocket(dir)) {
    *parents = {cache, Join(cache, kHomeSubdir)};
    return dir;
  }
  const std::string shortDir = Join(home, std::string(kShortHomePrefix) + channel::HashDigits(roots.hostName, {}));
  if (LeavesRoomForSocket(shortDir)) {
    parents->clear();
    return shortDir;
  }
  *why = TooLongReason(shortDir);
  return {};
}

// A Flatpak app id: a name Flatpak gives a folder of its own.
bool IsAppId(const std::string& id) {
  if (id.empty() || id[0] == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return IsReadable(c) || c == '.'; });
}

bool IsPrivateRoot(const std::string& root) {
  return IsAbsolute(root) && Examine(Trimmed(root)).verdict == Verdict::Private;
}

// Snap names a runtime directory of the snap's own in the user's,
// /run/user/<uid>/snap.<name>, and makes it only some time after the snap's
// first start. Made here (mode 0700) when missing, so that the snap's starts
// before and after snapd makes it meet in one place, apart from the starts
// outside the snap. Only there: no other user can make or take a name in the
// user's private runtime directory, and a missing runtime directory anywhere
// else is passed over. Whoever makes it (this start, another, or snapd) and
// whatever fails, it is then examined as any runtime directory is.
void MakeMissingRuntimeDir(const DirectoryRoots& roots) {
  if (!IsAbsolute(roots.runtimeDir)) return;
  const std::string dir = Trimmed(roots.runtimeDir);
  const std::string parent = Trimmed(dir.substr(0, dir.rfind('/')));
  if (parent != Trimmed(roots.userRunDir) || !IsPrivateRoot(roots.userRunDir)) return;
  ::mkdir(dir.c_str(), kPrivateMode);
}

std::string PasswdHome(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBufferSize);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

DirectoryRoots CurrentRoots() {
  DirectoryRoots roots;
  const uid_t uid = ::geteuid();
  if (const char* value = NonEmptyEnv("XDG_RUNTIME_DIR")) roots.runtimeDir = value;
  if (const char* value = NonEmptyEnv("FLATPAK_ID")) roots.flatpakId = value;
  roots.userRunDir = std::string(kUserRunRoot) + std::to_string(uid);
  if (const char* value = NonEmptyEnv("TMPDIR")) roots.tempDir = value;
  roots.systemTempDir = kSystemTempDir;
  if (const char* value = NonEmptyEnv("HOME")) roots.homeVar = value;
  // The passwd entry only stands in for an unusable $HOME: most starts
  // need not read it.
  if (!IsAbsolute(roots.homeVar) || !IsOwnDirectory(roots.homeVar)) roots.passwdHome = PasswdHome(uid);
  char host[kHostNameBufferSize] = {};
  if (::gethostname(host, sizeof host - 1) == 0) roots.hostName = host;
  return roots;
}

std::optional<std::string> PrivateDirectoryIn(const DirectoryRoots& roots, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  auto chosen = [&](const std::string& dir) -> std::optional<std::string> {
    Finding found = Ensure(dir);
    if (found.verdict != Verdict::Private) return fail(found.reason);
    return dir;
  };

  MakeMissingRuntimeDir(roots);

  // A Flatpak sandbox: the app folder that the app's sandboxes share, when
  // Flatpak made one.
  if (IsAppId(roots.flatpakId) && IsPrivateRoot(roots.runtimeDir)) {
    const std::string appDir = Join(Join(roots.runtimeDir, kFlatpakAppsDir), roots.flatpakId);
    Finding app = Examine(appDir);
    if (app.verdict != Verdict::Missing) {
      if (app.verdict != Verdict::Private) return fail(app.reason);
      const std::string dir = Join(appDir, kRuntimeSubdir);
      if (LeavesRoomForSocket(dir)) return chosen(dir);
    }
  }

  // The runtime directory, named or at its usual place: the first of them
  // that is private has the directory, or says why not.
  for (const std::string* root : {&roots.runtimeDir, &roots.userRunDir}) {
    if (!IsPrivateRoot(*root)) continue;
    const std::string dir = Join(*root, kRuntimeSubdir);
    if (!LeavesRoomForSocket(dir)) continue;
    return chosen(dir);
  }

  // The home, whenever the user has one.
  std::vector<std::string> parents;
  std::string noHome;
  const std::string inHome = HomePlace(roots, &parents, &noHome);
  if (!inHome.empty()) {
    for (const std::string& part : parents) {
      if (::mkdir(part.c_str(), kPrivateMode) != 0 && errno != EEXIST) return fail(OsReason(part, errno));
    }
    return chosen(inHome);
  }

  // The temp dir is everyone's: a name there may have been taken first, and
  // then there is no place for this user.
  const std::string name = std::string(kTempDirPrefix) + std::to_string(::geteuid());
  const std::string inTemp = Join(TempDirFor(roots, name), name);
  Finding found = LeavesRoomForSocket(inTemp) ? Ensure(inTemp) : Finding{Verdict::Failed, TooLongReason(inTemp)};
  if (found.verdict == Verdict::Private) return inTemp;
  return fail(found.reason + "; " + noHome);
}

std::optional<std::string> PrivateDirectory(std::string* error) { return PrivateDirectoryIn(CurrentRoots(), error); }

std::string NormalisedDisplay(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  const std::size_t dot = number.find('.');
  std::string_view screen = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  if (dot != std::string_view::npos) number = number.substr(0, dot);
  auto allDigits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!allDigits(number) || (dot != std::string_view::npos && !allDigits(screen))) return std::string(display);
  if (host == kLocalDisplayHost) host = {};
  return std::string(host) + ":" + std::string(number);
}

std::string DesktopScope() {
  const runtime::Desktop desktop = runtime::CurrentDesktop();
  switch (desktop.system) {
    case runtime::WindowSystem::Wayland:
      return desktop.name;
    case runtime::WindowSystem::X11:
      return NormalisedDisplay(desktop.name);
    case runtime::WindowSystem::None:
      break;
  }
  return {};
}

std::string FileStem(std::string_view desktop, std::string_view name, std::size_t maxLength) {
  if (maxLength < kHashDigits) return {};
  const std::string digits = HashDigits(desktop, name);

  // The readable part is only for people looking at the directory; the hash
  // alone tells names apart.
  std::size_t room = maxLength - kHashDigits;
  std::size_t readableLength = room > 1 ? std::min(room - 1, kMaxReadablePart) : 0;
  std::string stem = ReadablePart(name, readableLength);
  if (!stem.empty()) stem += '-';
  return stem + digits;
}

std::optional<ServerPaths> PathsFor(std::string_view transportName, std::string* error) {
  std::optional<std::string> dir = PrivateDirectory(error);
  if (!dir) return std::nullopt;
  std::size_t fixed = dir->size() + 1 + std::max(kSocketSuffix.size(), kLockSuffix.size());
  std::string stem =
      fixed < kMaxSocketPath ? FileStem(DesktopScope(), transportName, kMaxSocketPath - fixed) : std::string();
  if (stem.empty()) {
    if (error) *error = TooLongReason(*dir);
    return std::nullopt;
  }
  std::string base = *dir + "/" + stem;
  return ServerPaths{base + std::string(kSocketSuffix), base + std::string(kLockSuffix)};
}

}  // namespace channel
