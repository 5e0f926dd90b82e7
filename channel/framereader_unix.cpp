#include "channel/framereader_unix.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/eintr_unix.h"

namespace channel {
namespace {

// A spare buffer is kept for the next message up to this size whatever that
// message's length.
constexpr std::size_t kSmallBuffer = 64 * 1024;

}  // namespace

FrameReader::Result FrameReader::ReadFrom(int fd, std::size_t budget, std::string* spare) {
  if (FComplete) return Result::Complete;
  if (FHeaderFilled == kHeaderSize && FLength > kMaxMessageSize) return Result::Refused;
  for (;;) {
    char* target;
    std::size_t want;
    if (FHeaderFilled < kHeaderSize) {
      target = reinterpret_cast<char*>(FHeader) + FHeaderFilled;
      want = kHeaderSize - FHeaderFilled;
    } else {
      if (FBodyFilled == std::min<std::size_t>(FBody.size(), FLength)) Grow(fd);
      target = FBody.data() + FBodyFilled;
      want = std::min(std::min<std::size_t>(FBody.size(), FLength) - FBodyFilled, budget);
    }
    if (want == 0) return Result::Partial;  // budget spent; the loop calls again
    const ssize_t n = runtime::RetryOnEintr([&] { return ::recv(fd, target, want, 0); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::Partial;
      return Result::Closed;
    }
    if (n == 0) return Result::Closed;  // also mid-message: the sender is gone
    auto got = static_cast<std::size_t>(n);
    FBytesRead += got;
    if (FHeaderFilled < kHeaderSize) {
      FHeaderFilled += got;
      if (FHeaderFilled < kHeaderSize) continue;
      std::memcpy(&FType, FHeader, kTypeSize);
      std::memcpy(&FLength, FHeader + kTypeSize, kLengthSize);
      if (FLength > kMaxMessageSize) return Result::Refused;
      if (FLength == 0) {
        FComplete = true;
        return Result::Complete;
      }
      AdoptSpare(spare);
    } else {
      FBodyFilled += got;
      budget -= got;
      if (FBodyFilled == FLength) {
        FComplete = true;
        return Result::Complete;
      }
    }
  }
}

FrameReader::Frame FrameReader::Take() {
  if (!FComplete) return {};
  FBody.resize(FBodyFilled);
  Frame frame{FType, std::move(FBody)};
  FBody = std::string();
  FHeaderFilled = 0;
  FBodyFilled = 0;
  FComplete = false;
  return frame;
}

// Makes room in a full body for the bytes waiting in the socket, and no
// more than about as many again as have arrived: memory follows what the
// peer has sent, never what it announced (it may announce 4 GiB and send
// nothing). Growing at least twofold keeps the copying of a big message
// to a few rounds; the announced length caps it.
void FrameReader::Grow(int fd) {
  int waiting = 0;
  // With nothing said to be waiting, one byte of room still lets the next
  // read tell a close from a spurious wake.
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 1) waiting = 1;
  const std::size_t filled = FBodyFilled;
  const std::size_t size = filled + std::max(static_cast<std::size_t>(waiting), filled);
  FBody.resize(std::min<std::size_t>(size, FLength));
}

// A far larger spare is let go, so a big message holds memory only until
// smaller ones follow.
void FrameReader::AdoptSpare(std::string* spare) {
  if (!spare) return;
  std::string offered = std::move(*spare);
  *spare = std::string();
  if (offered.capacity() <= std::max<std::size_t>(kSmallBuffer, 2 * std::size_t{FLength})) FBody = std::move(offered);
}

}  // namespace channel
