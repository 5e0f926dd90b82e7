#include "channel/connectionpool_unix.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "channel/election_unix.h"
#include "channel/protocol_unix.h"
#include "runtime/eintr_unix.h"

namespace channel {
namespace {

using Clock = ConnectionPool::Clock;

// Serving limits (and kReadBudget, framereader_unix.h).
constexpr int kAcceptBudget = 64;  // connections taken per loop turn
// A connection that moves no byte within this time (of being accepted, of
// its last acknowledgement, of the last byte that came or went) is
// dropped: idle peers cannot hold descriptors for ever.
constexpr std::chrono::seconds kIdleLimit = kStallLimit;
// Descriptors connections leave free for the rest of the program (a handler
// that opens a file, a widget set that loads its module).
constexpr int kReservedDescriptors = 16;
// When descriptors run short, a connection that has been waiting this long
// for its next message makes room for a new one.
constexpr std::chrono::seconds kIdleLimitWhenFull{1};
// How long the listener rests after accepting failed for want of
// descriptors or memory (and no idle connection could make room), unless a
// connection goes first.
constexpr std::chrono::milliseconds kAcceptRest{200};
// A server that has not run for longer than this (stopped, busy elsewhere,
// its listener resting) may find messages whose senders gave up meanwhile:
// for as long again after it runs, each message that completes is checked
// for a sender that has gone. In a steady exchange the check is skipped.
constexpr std::chrono::milliseconds kAwayLimit{100};
// Freed heap is given back when connections have halved from at least this
// many, and whenever the last one goes.
constexpr std::size_t kTrimPeak = 64;

// True when the peer has closed its end.
bool PeerClosed(int fd) {
  char byte;
  const ssize_t n = runtime::RetryOnEintr([&] { return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); });
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

// A sender that reads nothing any more does not need to know.
void ConnectionPool::Withdraw(Connection& connection) {
  if (!connection.withdrawOnClose) return;
  connection.withdrawOnClose = false;
  const unsigned char byte = kWithdrawnByte;
  runtime::RetryOnEintr([&] { return ::send(connection.fd.Get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

ConnectionPool::ConnectionPool(runtime::EventLoop* loop, Events events) : FLoop(loop), FEvents(std::move(events)) {}

void ConnectionPool::Listen(runtime::UniqueFd listener) {
  FListen = std::move(listener);
  WatchListener();
}

void ConnectionPool::WatchListener() {
  if (FStopped) return;
  FListenWatch = FLoop->Watch(FListen.Get(), [this] { Accept(); });
}

void ConnectionPool::ReplaceListener(runtime::UniqueFd listener) {
  runtime::UniqueFd old = std::exchange(FListen, std::move(listener));
  if (FListenWatch) {
    FLoop->Unwatch(FListenWatch);
    WatchListener();
  }
  AcceptFrom(old.Get(), std::numeric_limits<int>::max());
}

// A loop that is gone has nothing to unwatch; either way no watch is
// touched again.
void ConnectionPool::StopWatching(bool loopAlive) {
  FStopped = true;
  if (loopAlive && FListenWatch) FLoop->Unwatch(FListenWatch);
  FListenWatch = 0;
  for (auto& [id, connection] : FConnections) {
    if (loopAlive && connection->watch) FLoop->Unwatch(connection->watch);
    if (loopAlive && connection->writeWatch) FLoop->Unwatch(connection->writeWatch);
    connection->watch = connection->writeWatch = 0;
  }
}

void ConnectionPool::CloseConnections() {
  FListenWatch = 0;
  for (auto& [id, connection] : FConnections) Withdraw(*connection);
  FConnections.clear();
  FDeadlines.clear();
  FListenResting = false;
}

void ConnectionPool::Accept() {
  NoteActivity();
  AcceptFrom(FListen.Get(), kAcceptBudget);
}

void ConnectionPool::NoteActivity() {
  const Clock::time_point now = Clock::now();
  if (now - FLastActivity > kAwayLimit) FCheckUntil = now + kAwayLimit;
  FLastActivity = now;
}

void ConnectionPool::AcceptFrom(int listener, int budget) {
  for (int i = 0; i < budget && FListen && !FListenResting; ++i) {
    if (DescriptorsLow() && !MakeRoom()) {
      RestListener();
      return;
    }
    const int fd =
        runtime::RetryOnEintr([&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (fd < 0) {
      if (errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if ((errno == EMFILE || errno == ENFILE) && MakeRoom()) continue;
      // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM),
      // or anything else the next try would meet again: the listener
      // rests, and connections wait in the kernel's backlog until a
      // connection goes or the rest is over, rather than the loop calling
      // back at once, forever. None is accepted only to be closed: its
      // sender would take the close for the end of its exchange.
      RestListener();
      return;
    }
    runtime::UniqueFd peer(fd);
    if (!SameUser(peer.Get())) continue;  // dropped unheard
    int id = ++FLastConnection;
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(peer);
    FConnections[id] = std::move(connection);
    FPeakConnections = std::max(FPeakConnections, FConnections.size());
    Watch(id);
  }
}

// True when one more connection would eat into the descriptors kept for
// the rest of the program. Descriptors are handed out lowest first, so
// the lowest free one tells how many are left above it.
bool ConnectionPool::DescriptorsLow() const {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const int lowest = ::fcntl(FListen.Get(), F_DUPFD_CLOEXEC, 0);
  if (lowest < 0) return true;
  ::close(lowest);
  return static_cast<rlim_t>(lowest) + kReservedDescriptors >= limit.rlim_cur;
}

// Drops the connection that has waited longest for its next message, if
// that is longer than the idle limit for a full server: peers that hold
// connections open cannot keep a later start waiting for the full idle
// limit. A connection whose message has come in the meantime is kept.
bool ConnectionPool::MakeRoom() {
  const Clock::time_point latest = Clock::now() - kIdleLimitWhenFull + kIdleLimit;
  for (auto next = FDeadlines.begin(); next != FDeadlines.end() && next->first <= latest;) {
    const int id = next->second;
    ++next;
    // An answer on its way is no idling; a reader of one that stalls goes
    // at its deadline.
    if (FConnections.at(id)->writeWatch) continue;
    // Read once more: a frame that completes, or moves on, keeps its
    // connection.
    if (FEvents.completes(id) || MovedOn(id, latest)) {
      next = FDeadlines.begin();
      continue;
    }
    Drop(id);
    return true;
  }
  return false;
}

void ConnectionPool::RestListener() {
  if (FListenWatch) FLoop->Unwatch(FListenWatch);
  FListenWatch = 0;
  FListenResting = true;
  FRestEnds = Clock::now() + kAcceptRest;
  FEvents.dueChanged();
}

void ConnectionPool::WakeListener() {
  if (!FListenResting) return;
  FListenResting = false;
  FCheckUntil = Clock::now() + kAwayLimit;  // connections waited in the backlog
  if (FListen) WatchListener();
}

void ConnectionPool::Watch(int id) {
  if (FStopped) return;
  Connection& connection = *FConnections.at(id);
  if (!connection.watch)
    connection.watch = FLoop->Watch(connection.fd.Get(), [this, id] {
      NoteActivity();
      FEvents.readable(id);
    });
  SetDeadline(id, connection);
}

void ConnectionPool::SetDeadline(int id, Connection& connection) {
  ClearDeadline(id, connection);
  connection.deadline = Clock::now() + kIdleLimit;
  FDeadlines.emplace(connection.deadline, id);
  FEvents.dueChanged();
}

void ConnectionPool::ClearDeadline(int id, Connection& connection) { FDeadlines.erase({connection.deadline, id}); }

// Stops reading from a connection: its message waits or is being
// handled, which is no idling.
void ConnectionPool::Unwatch(int id, Connection& connection) {
  if (connection.watch) FLoop->Unwatch(connection.watch);
  if (connection.writeWatch) FLoop->Unwatch(connection.writeWatch);
  connection.watch = connection.writeWatch = 0;
  ClearDeadline(id, connection);
}

bool ConnectionPool::Answer(int id, std::string head, std::string body) {
  auto it = FConnections.find(id);
  if (it == FConnections.end()) return false;
  Connection& connection = *it->second;
  connection.head = std::move(head);
  connection.body = std::move(body);
  connection.written = 0;
  WriteOn(id);
  return FConnections.count(id) != 0;
}

void ConnectionPool::WriteOn(int id) {
  Connection& connection = *FConnections.at(id);
  const std::size_t before = connection.written;
  switch (WriteSome(connection.fd.Get(), connection.head, connection.body, &connection.written)) {
    case Transfer::PeerGone:
      Drop(id);
      return;
    case Transfer::TimedOut:
      // The reader has no room now: on from the loop once it has, as long
      // as it takes bytes in (or from FlushAnswers, when the server stops).
      if (FStopped) return;
      if (!connection.writeWatch) {
        connection.writeWatch = FLoop->Watch(
            connection.fd.Get(), [this, id] { WriteOn(id); }, runtime::Readiness::Writable);
        SetDeadline(id, connection);
      } else if (connection.written != before) {
        SetDeadline(id, connection);
      }
      return;
    case Transfer::Done:
      break;
  }
  if (connection.writeWatch) {
    FLoop->Unwatch(connection.writeWatch);
    connection.writeWatch = 0;
    ClearDeadline(id, connection);
  }
  // A large answer's memory goes now, not with the next one.
  std::string().swap(connection.head);
  std::string().swap(connection.body);
  Watch(id);
}

bool ConnectionPool::SendByte(int id, unsigned char byte) {
  const int fd = Fd(id);
  if (fd < 0) return false;
  if (runtime::RetryOnEintr([&] { return ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }) == 1) return true;
  Drop(id);
  return false;
}

void ConnectionPool::FlushAnswers() {
  for (auto& [id, connection] : FConnections) {
    if (connection->written >= connection->head.size() + connection->body.size()) continue;
    Clock::time_point deadline = Clock::now() + kIdleLimit;
    for (;;) {
      const std::size_t before = connection->written;
      const Transfer sent = WriteSome(connection->fd.Get(), connection->head, connection->body, &connection->written);
      if (sent != Transfer::TimedOut) break;
      if (connection->written != before) deadline = Clock::now() + kIdleLimit;
      if (!WaitReady(connection->fd.Get(), POLLOUT, deadline)) break;
    }
  }
}

void ConnectionPool::SetAsksFirst(int id) {
  auto it = FConnections.find(id);
  if (it != FConnections.end()) it->second->asksFirst = true;
}

void ConnectionPool::SetWithdrawOnClose(int id, bool withdraw) {
  auto it = FConnections.find(id);
  if (it != FConnections.end()) it->second->withdrawOnClose = withdraw;
}

std::size_t ConnectionPool::FramesRead(int id) const {
  auto it = FConnections.find(id);
  return it == FConnections.end() ? 0 : it->second->frames;
}

bool ConnectionPool::AsksFirst(int id) const {
  auto it = FConnections.find(id);
  return it != FConnections.end() && it->second->asksFirst;
}

void ConnectionPool::Drop(int id) {
  auto it = FConnections.find(id);
  if (it == FConnections.end()) return;
  Unwatch(id, *it->second);
  Withdraw(*it->second);
  FConnections.erase(it);
  if (FEvents.dropped) FEvents.dropped(id);
  WakeListener();  // a descriptor is free again
  if (FConnections.empty() || (FPeakConnections >= kTrimPeak && FConnections.size() * 2 <= FPeakConnections))
    ReleaseFreedMemory();
  FEvents.dueChanged();
}

void ConnectionPool::ReleaseFreedMemory() {
  FPeakConnections = FConnections.size();
  ::malloc_trim(0);
}

int ConnectionPool::Fd(int id) const {
  auto it = FConnections.find(id);
  return it == FConnections.end() ? -1 : it->second->fd.Get();
}

bool ConnectionPool::SenderGone(int id) const {
  auto it = FConnections.find(id);
  return it == FConnections.end() || PeerClosed(it->second->fd.Get());
}

std::optional<FrameReader::Frame> ConnectionPool::Receive(int id, std::string* spare) {
  auto it = FConnections.find(id);
  if (it == FConnections.end()) return std::nullopt;
  Connection& connection = *it->second;
  const std::uint64_t before = connection.reader.BytesRead();
  switch (connection.reader.ReadFrom(connection.fd.Get(), kReadBudget, spare)) {
    case FrameReader::Result::Partial:
      // A frame on its way keeps its connection as long as bytes come.
      if (connection.reader.BytesRead() != before && connection.watch) SetDeadline(id, connection);
      return std::nullopt;
    case FrameReader::Result::Closed:
    case FrameReader::Result::Refused:
      Drop(id);
      return std::nullopt;
    case FrameReader::Result::Complete:
      break;
  }
  if (Clock::now() < FCheckUntil && PeerClosed(connection.fd.Get())) {
    Drop(id);  // the message goes unheard, as its sender already reported
    return std::nullopt;
  }
  Unwatch(id, connection);  // one message at a time per connection
  ++connection.frames;
  return connection.reader.Take();
}

std::optional<Clock::time_point> ConnectionPool::NextDue() const {
  std::optional<Clock::time_point> next;
  if (!FDeadlines.empty()) next = FDeadlines.begin()->first;
  if (FListenResting && (!next || FRestEnds < *next)) next = FRestEnds;
  return next;
}

bool ConnectionPool::OnDue(Clock::time_point now) {
  // Connections that completed no message in time make room for others.
  // Bytes that came in time but were not read yet (the loop was held up)
  // count: such a connection is read once more, and kept when that
  // completes its message.
  bool completed = false;
  while (!FDeadlines.empty() && FDeadlines.begin()->first <= now) {
    const int id = FDeadlines.begin()->second;
    if (FConnections.at(id)->writeWatch)
      Drop(id);  // its reader took nothing in all that time
    else if (FEvents.completes(id))
      completed = true;
    else if (!MovedOn(id, now))
      Drop(id);
  }
  if (FListenResting && FRestEnds <= now) WakeListener();
  return completed;
}

bool ConnectionPool::MovedOn(int id, Clock::time_point than) const {
  auto it = FConnections.find(id);
  return it != FConnections.end() && it->second->watch && it->second->deadline > than;
}

void ConnectionPool::ForEachWatched(const std::function<void(int id, int fd)>& each) const {
  for (const auto& [id, connection] : FConnections)
    if (connection->watch) each(id, connection->fd.Get());
}

}  // namespace channel
