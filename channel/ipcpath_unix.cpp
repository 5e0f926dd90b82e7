#include "channel/ipcpath_unix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace simpleipc_unix {
namespace {

constexpr std::string_view kRuntimeSubdir = "/simpleipc";
constexpr std::string_view kTempDirPrefix = "/simpleipc-";
constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kMaxReadablePart = 40;

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A directory (not a link to one) of this user that group and others cannot
// use at all.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> MakePrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateDirectory(path)) return std::nullopt;
  return path;
}

std::uint64_t Fnv1a64(std::string_view a, std::string_view b) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (char c : a) add(static_cast<unsigned char>(c));
  add(0);  // environment values hold no NUL, so the split point is unambiguous
  for (char c : b) add(static_cast<unsigned char>(c));
  return hash;
}

bool IsReadable(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> PrivateDirectory() {
  if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (IsPrivateDirectory(runtime)) return MakePrivateDirectory(std::string(runtime) + std::string(kRuntimeSubdir));
  }
  const char* temp = NonEmptyEnv("TMPDIR");
  std::string base = temp && temp[0] == '/' ? temp : "/tmp";
  return MakePrivateDirectory(base + std::string(kTempDirPrefix) + std::to_string(::geteuid()));
}

std::string DesktopScope() {
  if (const char* wayland = NonEmptyEnv("WAYLAND_DISPLAY")) return wayland;
  if (const char* x11 = NonEmptyEnv("DISPLAY")) return x11;
  return {};
}

std::string FileStem(std::string_view desktop, std::string_view name, std::size_t maxLength) {
  if (maxLength < kHashDigits) return {};
  static const char kHex[] = "0123456789abcdef";
  std::uint64_t hash = Fnv1a64(desktop, name);
  std::string digits(kHashDigits, '0');
  for (std::size_t i = kHashDigits; i-- > 0; hash >>= 4) digits[i] = kHex[hash & 15];

  // The readable part is only for people looking at the directory; the hash
  // alone tells names apart.
  std::size_t room = maxLength - kHashDigits;
  std::size_t readableLength = room > 1 ? std::min(room - 1, kMaxReadablePart) : 0;
  std::string stem;
  for (std::size_t i = 0; i < name.size() && stem.size() < readableLength; ++i)
    stem += IsReadable(name[i]) ? name[i] : '_';
  if (!stem.empty()) stem += '-';
  return stem + digits;
}

std::optional<ServerPaths> PathsFor(std::string_view transportName) {
  std::optional<std::string> dir = PrivateDirectory();
  if (!dir) return std::nullopt;
  std::size_t fixed = dir->size() + 1 + std::max(kSocketSuffix.size(), kLockSuffix.size());
  if (fixed >= kMaxSocketPath) return std::nullopt;
  std::string stem = FileStem(DesktopScope(), transportName, kMaxSocketPath - fixed);
  if (stem.empty()) return std::nullopt;
  std::string base = *dir + "/" + stem;
  return ServerPaths{base + std::string(kSocketSuffix), base + std::string(kLockSuffix)};
}

}  // namespace simpleipc_unix
