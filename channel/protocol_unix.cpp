#include "channel/protocol_unix.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "rtl/eintr_unix.h"

namespace channel {
namespace {

// What is left of the time until deadline, as a poll() time-out; -1 (no
// limit) without a deadline.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, std::numeric_limits<int>::max()));
}

}  // namespace

bool SameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool WaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = rtl::RetryOnEintr([&] { return ::poll(&p, 1, PollTimeout(deadline)); });
    if (n > 0) return true;
    if (n == 0 && deadline && Clock::now() < *deadline) continue;
    return n != 0;
  }
}

Transfer SendAll(int fd, iovec* parts, int count, const std::optional<Clock::time_point>& deadline) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<std::size_t>(count);
  // Without a deadline the socket's own blocking does the waiting.
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  while (message.msg_iovlen > 0) {
    const ssize_t n = rtl::RetryOnEintr([&] { return ::sendmsg(fd, &message, flags); });
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::PeerGone;
      if (!WaitReady(fd, POLLOUT, deadline)) return Transfer::TimedOut;
      continue;
    }
    auto written = static_cast<std::size_t>(n);
    while (message.msg_iovlen > 0 && written >= message.msg_iov->iov_len) {
      written -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + written;
      message.msg_iov->iov_len -= written;
    }
  }
  return Transfer::Done;
}

bool SendAnswer(int fd, std::int32_t msgType, const std::optional<std::string>& reply) {
  if (!reply) {
    const unsigned char ack = kAckByte;
    return rtl::RetryOnEintr([&] { return ::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }) == 1;
  }
  unsigned char head[1 + kHeaderSize];
  head[0] = kReplyByte;
  // A reply the frame cannot state goes out as its first byte alone, which
  // the sender takes for a reply lost on the way.
  const bool fits = reply->size() <= std::numeric_limits<std::uint32_t>::max();
  const auto length = static_cast<std::uint32_t>(fits ? reply->size() : 0);
  std::memcpy(head + 1, &msgType, kTypeSize);
  std::memcpy(head + 1 + kTypeSize, &length, kLengthSize);
  iovec parts[2] = {{head, fits ? sizeof head : 1}, {const_cast<char*>(reply->data()), length}};
  const Transfer sent = SendAll(fd, parts, length ? 2 : 1, Clock::now() + kReplyWriteLimit);
  return fits && sent == Transfer::Done;
}

}  // namespace channel
