// The raw Unix socket the channel benchmarks measure the endpoints against:
// the same exchange done the leanest way. A message is the channel's frame
// (type, length, bytes) written at once; the server reads it with blocking
// reads into one buffer kept for the connection, then answers as the
// benchmark says. Writes go through the channel's own SendAll without a
// deadline, which is a plain blocking sendmsg loop.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "channel/protocol_unix.h"

namespace bench {

inline bool ReadAll(int fd, void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t n = read(fd, p, count);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool WriteAll(int fd, iovec* parts, int count) {
  return channel::SendAll(fd, parts, count, std::nullopt) == channel::Transfer::Done;
}

// Writes one message: the header (type, length) and the bytes.
inline bool WriteFrame(int fd, std::int32_t type, const void* data, std::size_t size) {
  auto length = static_cast<std::uint32_t>(size);
  unsigned char header[channel::kHeaderSize];
  std::memcpy(header, &type, channel::kTypeSize);
  std::memcpy(header + channel::kTypeSize, &length, channel::kLengthSize);
  iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(data), size}};
  return WriteAll(fd, parts, 2);
}

inline sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// The raw server's loop: one connection at a time, each message read into
// the same buffer, grown when a message needs more, then answered by
// answer(fd, type); a false answer, or a message that does not come whole,
// ends the connection.
template <typename Answer>
[[noreturn]] void ServeRaw(const std::string& path, Answer answer) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = Address(path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) _exit(1);
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::size_t total = 0;
    std::vector<char> body;
    for (;;) {
      unsigned char header[channel::kHeaderSize];
      if (!ReadAll(fd, header, sizeof header)) break;
      std::int32_t type;
      std::uint32_t length;
      std::memcpy(&type, header, channel::kTypeSize);
      std::memcpy(&length, header + channel::kTypeSize, channel::kLengthSize);
      if (body.size() < length) body.resize(length);
      if (!ReadAll(fd, body.data(), length)) break;
      total += length + static_cast<std::size_t>(type);
      if (!answer(fd, type)) break;
    }
    benchmark::DoNotOptimize(total);
    close(fd);
  }
}

// A client connection to the raw server.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = Address(path);
    FConnected = connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(FFd); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool Connected() const { return FConnected; }
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
  bool FConnected = false;
};

}  // namespace bench
