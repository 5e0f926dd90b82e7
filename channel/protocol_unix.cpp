/*
 * Checks peers, builds socket addresses and writes frames for the Unix transport. SendAll keeps
 * going until every buffer is out or the deadline passes, waiting in WaitReady whenever a send
 * would block; WriteSome never waits and leaves its progress in the caller's counter.
 */
#include "channel/protocol_unix.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "runtime/eintr_unix.h"

namespace channel {
namespace {

// What is left of the time until deadline, as a poll() time-out; -1 (no
// limit) without a deadline.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cast drops fractions, so one is added: 2.7 ms left gives 3, not 2. A wait capped at the
  // int limit is resumed by WaitReady's loop.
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
  // One byte stays for the NUL that memset left: with a sun_path of 108 bytes, 107 fit.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool WaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Worked out inside the lambda, so a retry after a signal waits only for the time left.
    const int n = runtime::RetryOnEintr([&] { return ::poll(&p, 1, PollTimeout(deadline)); });
    if (n > 0) return true;
    if (n == 0 && deadline && Clock::now() < *deadline) continue;
    // A failed poll counts as ready, so that the caller's next socket call meets the error.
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
    const ssize_t n = runtime::RetryOnEintr([&] { return ::sendmsg(fd, &message, flags); });
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::PeerGone;
      if (!WaitReady(fd, POLLOUT, deadline)) return Transfer::TimedOut;
      continue;
    }
    auto written = static_cast<std::size_t>(n);
    // Also steps over empty buffers. With parts of 8 and 100 bytes and 20 written, the first is
    // dropped and the second goes on at byte 12; the caller's array is changed.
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

std::string AnswerHead(std::int32_t msgType, const std::optional<std::string>& reply) {
  // Only an unset reply gets the single byte; an empty one gets a 9-byte head with length 0.
  if (!reply) return std::string(1, static_cast<char>(kAckByte));
  std::string head(1 + kHeaderSize, '\0');
  head[0] = static_cast<char>(kReplyByte);
  const auto length = static_cast<std::uint32_t>(reply->size());
  std::memcpy(head.data() + 1, &msgType, kTypeSize);
  std::memcpy(head.data() + 1 + kTypeSize, &length, kLengthSize);
  return head;
}

Transfer WriteSome(int fd, const std::string& head, const std::string& body, std::size_t* written) {
  for (;;) {
    iovec parts[2];
    int count = 0;
    // Every round starts from the total, so calls must pass the same head and body: with a 9-byte
    // head and 20 written, the body resumes at byte 11.
    const std::size_t done = *written;
    if (done < head.size()) parts[count++] = {const_cast<char*>(head.data()) + done, head.size() - done};
    const std::size_t bodyDone = done > head.size() ? done - head.size() : 0;
    if (bodyDone < body.size()) parts[count++] = {const_cast<char*>(body.data()) + bodyDone, body.size() - bodyDone};
    if (count == 0) return Transfer::Done;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = runtime::RetryOnEintr([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Transfer::TimedOut : Transfer::PeerGone;
    *written += static_cast<std::size_t>(n);
  }
}

}  // namespace channel
