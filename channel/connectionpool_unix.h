// The connections of a running server (docs/channel.md, "Serving"): the
// listening socket and what it accepts, within a budget of descriptors that
// leaves some for the rest of the program; each connection read with a
// deadline that every byte that comes moves on, dropped when it stalls past
// it; answers written as the connection takes them, from the loop, never
// waiting on one reader; and a listener that rests while no descriptor is
// to be had. The pool reads connections and hands completed frames on;
// what becomes of a frame is the server's (unixserver_unix.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "channel/framereader_unix.h"
#include "runtime/eventloop.h"
#include "runtime/unique_fd_unix.h"

namespace channel {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;  // the one of runtime::LoopTimer

  struct Events {
    // Connection id, which the loop watches, is readable.
    std::function<void(int id)> readable;
    // Reads connection id once more (its deadline has come while the loop
    // was held up, or room is wanted): true when that completed a message,
    // which keeps the connection.
    std::function<bool(int id)> completes;
    // A deadline or a rest has changed: NextDue may tell another time.
    std::function<void()> dueChanged;
    // Connection id is gone (dropped, or closed by its peer).
    std::function<void(int id)> dropped;
  };

  ConnectionPool(runtime::EventLoop* loop, Events events);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Accepts on listener from now on, from the loop.
  void Listen(runtime::UniqueFd listener);
  // Listens on listener from now on. Connections already queued at the old
  // socket are taken in first, so that none of them sees its socket closed.
  void ReplaceListener(runtime::UniqueFd listener);
  bool Listening() const { return FListen.Valid(); }
  // Takes in the connections waiting at the listener, within the budget.
  void Accept();
  // Stops watching the listener and the connections (when the loop they
  // were watched in is still there), for good: the server stops.
  void StopWatching(bool loopAlive);
  // Closes every connection and forgets the deadlines and the rest.
  void CloseConnections();
  void CloseListener() { FListen.Reset(); }

  // Opens a window in which completed messages are checked for senders
  // that have gone, when the server has been away for a while.
  void NoteActivity();

  // Reads what connection id has; the frame, when that completed one.
  // The connection is then no longer read (one message at a time per
  // connection) until Watch. spare as for FrameReader::ReadFrom.
  std::optional<FrameReader::Frame> Receive(int id, std::string* spare);
  // Reads from connection id again. Its next frame is due within the stall
  // limit, which each byte that comes moves on.
  void Watch(int id);
  void Drop(int id);
  // Writes head, then body, to connection id as it takes them in, then
  // reads from it again (Watch). False when the connection is gone (it is
  // dropped then); a connection that takes no byte for the stall limit is
  // dropped later.
  bool Answer(int id, std::string head, std::string body = {});
  // Writes one byte to connection id now; false (and the connection
  // dropped) when it is gone or takes nothing.
  bool SendByte(int id, unsigned char byte);
  // Finishes every answer still being written, waiting for each reader
  // for up to the stall limit per byte that does not move: for a server
  // that stops.
  void FlushAnswers();
  // Whether connection id asked to be asked before its messages are taken
  // (protocol_unix.h, "Asking before taking").
  void SetAsksFirst(int id);
  bool AsksFirst(int id) const;
  // The frames connection id has completed so far.
  std::size_t FramesRead(int id) const;
  // Whether connection id is told kWithdrawnByte when it is dropped or
  // closed: its sender was asked and its message is not taken yet.
  void SetWithdrawOnClose(int id, bool withdraw);
  // The descriptor of connection id; -1 when it is gone.
  int Fd(int id) const;
  // True when the connection is gone or its peer has closed its end: a
  // sender that gave up waiting for the acknowledgement.
  bool SenderGone(int id) const;

  // The earliest deadline or end of a rest; nothing when none is set.
  std::optional<Clock::time_point> NextDue() const;
  // Handles what is due at now; true when a connection's message completed
  // then (see Events::completes).
  bool OnDue(Clock::time_point now);

  // Gives the heap that connections used back to the system, so that a
  // crowd of peers leaves no lasting growth behind.
  void ReleaseFreedMemory();

  // For waits outside the loop: the listener while accepting (-1 while it
  // rests), and each connection being read.
  int WatchedListener() const { return FListenWatch ? FListen.Get() : -1; }
  void ForEachWatched(const std::function<void(int id, int fd)>& each) const;

 private:
  struct Connection {
    runtime::UniqueFd fd;
    runtime::WatchId watch = 0;       // set while the server reads from it
    runtime::WatchId writeWatch = 0;  // set while an answer waits for room
    Clock::time_point deadline{};     // for its next byte, while watched either way
    FrameReader reader;
    bool asksFirst = false;
    std::size_t frames = 0;
    bool withdrawOnClose = false;
    // The answer being written, and how much of it has gone.
    std::string head, body;
    std::size_t written = 0;
  };

  // Tells the sender of a message that was asked about that it is not
  // taken, as far as its socket takes the byte now.
  static void Withdraw(Connection& connection);

  void WatchListener();
  void AcceptFrom(int listener, int budget);
  bool DescriptorsLow() const;
  bool MakeRoom();
  void RestListener();
  void WakeListener();
  void Unwatch(int id, Connection& connection);
  void SetDeadline(int id, Connection& connection);
  // Whether connection id is still read and due only after than: bytes
  // came since its deadline was set.
  bool MovedOn(int id, Clock::time_point than) const;
  void ClearDeadline(int id, Connection& connection);
  // Writes on; done: read from the connection again.
  void WriteOn(int id);

  runtime::EventLoop* FLoop;
  bool FStopped = false;  // StopWatching was called: nothing is watched again
  Events FEvents;
  runtime::UniqueFd FListen;
  runtime::WatchId FListenWatch = 0;  // 0 while the listener rests
  bool FListenResting = false;
  Clock::time_point FRestEnds{};
  Clock::time_point FLastActivity{};  // of the server's last loop callback
  Clock::time_point FCheckUntil{};    // completed messages are checked for gone senders until then
  std::map<int, std::unique_ptr<Connection>> FConnections;
  std::set<std::pair<Clock::time_point, int>> FDeadlines;  // of the connections being read
  std::size_t FPeakConnections = 0;                        // since memory was last given back
  int FLastConnection = 0;
};

}  // namespace channel
