// The server end of the Unix transport: it hands the messages its
// connections bring to the handler one at a time, inside the application's
// event loop, and acknowledges each once the handler has run, with the
// reply the handler set (protocol_unix.h, "The reply"). Its files
// (the lock, the socket, keeping them in place) are ServerFiles
// (serverfiles_unix.h), its connections a ConnectionPool
// (connectionpool_unix.h); this file ties them to the one timer and does
// delivery. The account of the protocol is in protocol_unix.h and
// docs/protocol.md; this file does the server's part of "The exchange" and
// "Who closes" there, and "Failures" in docs/channel.md.
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "channel/connectionpool_unix.h"
#include "channel/framereader_unix.h"
#include "channel/messagetexts.h"
#include "channel/protocol_unix.h"
#include "channel/serverfiles_unix.h"
#include "channel/simpleipc.h"
#include "runtime/eintr_unix.h"
#include "runtime/eventloop.h"
#include "runtime/looptimer_unix.h"
#include "runtime/syserror.h"
#include "runtime/unique_fd_unix.h"

namespace channel {
namespace {

// A message of at least this size has its buffers given back once handled.
constexpr std::size_t kLargeMessage = 1024 * 1024;

}  // namespace

class TUnixServerComm final : public TIPCServerComm {
 public:
  explicit TUnixServerComm(TSimpleIPCServer* owner) : TIPCServerComm(owner) {
    FTransportName = owner->ServerID();
    if (!owner->Global()) FTransportName += "_" + GetInstanceID();
  }

  ~TUnixServerComm() override {
    *FAlive = false;
    Shutdown();
  }

  std::string GetInstanceID() const override { return std::to_string(::getpid()); }

  void StartServer() override {
    if (FFiles) return;
    FLoop = Owner()->ServingLoop() ? Owner()->ServingLoop() : runtime::CurrentEventLoop();
    if (!FLoop) FailToStart("no event loop to serve from");
    FLoopLifetime = FLoop->Lifetime();
    auto files = std::make_unique<ServerFiles>(
        FLoop, FTransportName,
        ServerFiles::Events{[this](runtime::UniqueFd listener) { FPool->ReplaceListener(std::move(listener)); },
                            [this] { Reschedule(); }});
    std::string cause;
    switch (files->TakeName(&cause)) {
      case ServerFiles::Taken::NameHeld:
        FailToStart();
      case ServerFiles::Taken::Failed:
        FailForPlace(cause);
      case ServerFiles::Taken::Yes:
        break;
    }
    auto timer = std::make_unique<runtime::LoopTimer>(FLoop, [this] { OnTimer(); });
    if (!timer->Valid()) {
      cause = std::string("timerfd: ") + runtime::SystemErrorText(static_cast<unsigned long>(errno));
      files->GiveUpLock();
      FailToStart(cause);
    }
    runtime::UniqueFd listener = files->Bind(&cause);
    if (!listener) {
      files->GiveUpLock();
      FailForPlace(cause);
    }

    FPool = std::make_unique<ConnectionPool>(
        FLoop, ConnectionPool::Events{[this](int id) { OnReadable(id); }, [this](int id) { return Completes(id); },
                                      [this] { Reschedule(); },
                                      [this](int id) {
                                        FAsked.erase(id);
                                        FTakesLater.erase(id);
                                      }});
    FFiles = std::move(files);
    FTimer = std::move(timer);
    FPool->Listen(std::move(listener));
    FFiles->StartWatching();
  }

  void StopServer() override { Shutdown(); }

  bool PeekMessage(std::uint32_t timeoutMs) override {
    if (FMsgPending) return true;
    if (PrepareNext()) {
      Deliver();
      return FMsgPending || PrepareNext();
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FFiles && !PrepareNext()) {
      int wait = -1;
      if (timeoutMs != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        wait = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
      }
      WaitAndReceive(wait);
    }
    if (PrepareNext()) Deliver();
    return FMsgPending || PrepareNext();
  }

  bool AnswerDeferred(std::uint64_t token, std::optional<std::string> reply) override {
    auto held = FHeld.find(token);
    if (held == FHeld.end()) return false;
    const auto [id, type] = held->second;
    FHeld.erase(held);
    if (!FPool || FPool->Fd(id) < 0) return false;
    return SendAnswer(id, type, std::move(reply));
  }

  void ReadMessage() override {
    if (FMsgPending) {
      FMsgPending = false;
      return;
    }
    Received message;
    if (!TakeNextWaiting(message)) return;
    Store(std::move(message));
    FMsgPending = false;
    // Outside a delivery nobody acknowledges after the handler that is
    // about to run: the next loop turn does.
    if (!FDelivering) ScheduleWake();
  }

 private:
  struct Received {
    int connection = 0;
    std::int32_t type = 0;
    std::string bytes;
    bool queued = false;     // waited behind other messages or a running handler
    bool confirmed = false;  // its sender, asked, said go
  };

  // The name is held by a live server.
  [[noreturn]] void FailToStart() { DoError(LoadResString(SErrFailedToCreateWindow), FTransportName); }
  // Anything else: the keyed text, then what went wrong where.
  [[noreturn]] void FailToStart(const std::string& cause) {
    DoError("%s: %s", runtime::Format(LoadResString(SErrFailedToCreateWindow), FTransportName), cause);
  }
  // The private directory, or the server's files in it, cannot be made or
  // used: the same text, raised as EIPCNoPlace.
  [[noreturn]] void FailForPlace(const std::string& cause) {
    DoErrorAs<EIPCNoPlace>("%s: %s", runtime::Format(LoadResString(SErrFailedToCreateWindow), FTransportName), cause);
  }

  void Shutdown() {
    if (!FFiles) return;
    // A server that outlives its loop has nothing to unwatch.
    FPool->StopWatching(!FLoopLifetime.expired());
    // A wake asked for and not yet run finds the server stopped.
    if (FWakeAsked) *FWakeAsked = false;
    FWakeAsked.reset();
    FFiles->StopWatching();
    FTimer.reset();
    // The message stored last has reached the owner (a handler that stops
    // the server is still running it): its sender hears so, with the reply
    // the handler set before it stopped the server. Every other
    // sender sees its connection closed with no acknowledgement, which
    // tells it that its message was not handled.
    Acknowledge();
    FPool->FlushAnswers();
    FPool->CloseConnections();
    FWaiting.clear();
    FAsked.clear();
    // Held messages' senders see the close: ended before it answered.
    FHeld.clear();
    FTakesLater.clear();
    FUnacknowledged = 0;
    FFiles->RemoveSocket();
    FPool->CloseListener();
    FFiles->RemoveLock();
    FPool->ReleaseFreedMemory();
    FFiles.reset();
  }

  // ---- reading ----

  void OnReadable(int id) {
    if (!Receive(id)) return;
    Deliver();
  }

  // For the pool: a connection read once more has completed its message,
  // which a later loop turn delivers.
  bool Completes(int id) {
    if (!Receive(id)) return false;
    ScheduleWake();
    return true;
  }

  // Reads what connection id has; true when that completed a message,
  // which is then queued, or a go for a message that was asked about.
  bool Receive(int id) {
    if (!FPool) return false;
    std::optional<FrameReader::Frame> frame = FPool->Receive(id, &FSpare);
    if (!frame) return false;
    if (frame->type == kAskFirstMessage && frame->bytes.empty() && FPool->FramesRead(id) == 1) {
      // The client's first message follows right behind: read on at once.
      if (!FPool->SendByte(id, kWillAskByte)) return false;
      FPool->SetAsksFirst(id);
      FPool->Watch(id);
      return Receive(id);
    }
    if (frame->type == kTakesLaterMessage && frame->bytes.empty() && FPool->FramesRead(id) == 2 &&
        FPool->AsksFirst(id)) {
      if (!FPool->SendByte(id, kKnowsLaterByte)) return false;
      FTakesLater.insert(id);
      FPool->Watch(id);
      return Receive(id);
    }
    if (auto asked = FAsked.find(id); asked != FAsked.end()) {
      // Nothing but the go may come while the message waits for it.
      if (frame->type != kGoMessage || !frame->bytes.empty()) {
        FPool->Drop(id);
        return false;
      }
      Received message = std::move(asked->second);
      FAsked.erase(asked);
      message.confirmed = true;
      FWaiting.push_front(std::move(message));  // its turn had come
      return true;
    }
    const bool queued = FDelivering || FMsgPending || !FWaiting.empty();
    FWaiting.push_back(Received{id, frame->type, std::move(frame->bytes), queued, false});
    return true;
  }

  // ---- delivery ----

  // Delivers the queued messages in order, each handled before the next.
  // Called again while a handler runs (from a nested loop), it leaves the
  // queue to the delivery further up the stack.
  void Deliver() {
    if (FDelivering) return;
    std::shared_ptr<bool> alive = FAlive;
    FDelivering = true;
    try {
      Received message;
      while (TakeNextWaiting(message)) {
        Store(std::move(message));
        if (Owner()->OnMessage()) {
          Owner()->ReadMessage();
          if (!*alive) return;  // the handler stopped or destroyed the server
          Acknowledge();
          ReleaseLargeMessage();
        } else {
          Acknowledge();
        }
      }
    } catch (...) {
      if (*alive) {
        Acknowledge();
        FDelivering = false;
        if (!FWaiting.empty()) ScheduleWake();
      }
      throw;
    }
    FDelivering = false;
  }

  // Whether a queued message can be taken now: the first one whose sender
  // still waits for it is at the front. The sender of a connection that
  // asks first is asked now, and its message waits, out of the queue, for
  // the go. A message of another that waited is looked at again: its
  // sender may have given up meanwhile, and then it goes unheard.
  bool PrepareNext() {
    while (!FWaiting.empty()) {
      Received& message = FWaiting.front();
      const int id = message.connection;
      if (!message.confirmed && FPool->AsksFirst(id)) {
        if (FPool->SendByte(id, kMayTakeByte)) {
          FPool->SetWithdrawOnClose(id, true);
          FAsked.emplace(id, std::move(message));
          FPool->Watch(id);
        }
        FWaiting.pop_front();
        continue;
      }
      if (!message.confirmed && message.queued && FPool->SenderGone(id)) {
        FWaiting.pop_front();
        FPool->Drop(id);
        continue;
      }
      return true;
    }
    return false;
  }

  // The next message to take (PrepareNext), out of the queue.
  bool TakeNextWaiting(Received& next) {
    if (!PrepareNext()) return false;
    next = std::move(FWaiting.front());
    FWaiting.pop_front();
    return true;
  }

  // Makes message the owner's last message, pending until read. A message
  // it replaces counts as handled; its buffer is kept for the next one.
  void Store(Received message) {
    Acknowledge();
    OwnerMsgType() = message.type;
    FStoredSize = message.bytes.size();
    FPool->SetWithdrawOnClose(message.connection, false);  // taken now
    OwnerMsgData().Swap(message.bytes);
    FSpare = std::move(message.bytes);
    FMsgPending = true;
    FUnacknowledged = message.connection;
    FUnacknowledgedType = message.type;
  }

  // Tells the sender of the stored message that it has been handled, with
  // the reply its handler set if any; the pool writes it as the sender
  // takes it in, then reads on from the connection (unless the server is
  // stopping). A reply the owner holds is taken in any case: it belongs to
  // this message and to no later one. A reply larger than the channel
  // carries goes as its first byte alone, and the connection is closed:
  // its sender learns at once that the reply was lost.
  //
  // A message its handler held for a later answer (DeferReply) is kept
  // with its connection, which is neither read nor timed until the answer
  // goes; a sender that takes late answers hears kLaterByte now.
  void Acknowledge() {
    int id = std::exchange(FUnacknowledged, 0);
    std::optional<std::string> reply = TakeOwnerReply();
    const std::uint64_t deferred = id ? TakeOwnerDeferral() : 0;
    if (!FPool || FPool->Fd(id) < 0) return;
    if (deferred) {
      if (FTakesLater.count(id) && !FPool->SendByte(id, kLaterByte)) return;
      FHeld.emplace(deferred, std::pair{id, FUnacknowledgedType});
      return;
    }
    SendAnswer(id, FUnacknowledgedType, std::move(reply));
  }

  // Answers a handled message of type type on connection id, and reads on
  // from it. A reply larger than the channel carries goes as its first
  // byte alone, and the connection is closed.
  bool SendAnswer(int id, std::int32_t type, std::optional<std::string> reply) {
    if (reply && reply->size() > kMaxMessageSize) {
      if (FPool->SendByte(id, kReplyByte)) FPool->Drop(id);
      return false;
    }
    std::string head = AnswerHead(type, reply);
    return FPool->Answer(id, std::move(head), reply ? std::move(*reply) : std::string());
  }

  // After a large message has been handled: its buffers go back to the
  // system, rather than staying with the server until a message as large
  // comes again.
  void ReleaseLargeMessage() {
    if (FStoredSize < kLargeMessage) return;
    FStoredSize = 0;
    std::string released;
    OwnerMsgData().Swap(released);
    std::string().swap(released);
    std::string().swap(FSpare);
    ::malloc_trim(0);
  }

  // Has the loop call back once, soon, to acknowledge and deliver what is
  // left over.
  void ScheduleWake() {
    if (FWakeAsked || !FFiles) return;
    auto asked = std::make_shared<bool>(true);
    FWakeAsked = asked;
    FLoop->CallSoon([this, asked] {
      if (*asked) OnWake();
    });
  }

  void OnWake() {
    FWakeAsked.reset();
    if (!FDelivering) Acknowledge();
    Deliver();
  }

  // ---- the timer: what the pool and the files have due ----

  // Arms the timer for the earliest thing due, or disarms it when nothing
  // is: an idle server with no connections is never woken. A timer armed
  // for a time that has since moved on is left to fire and be re-armed
  // then, which spares a system call per message.
  void Reschedule() {
    if (!FTimer || FTiming) return;
    std::optional<Clock::time_point> next = FPool->NextDue();
    if (std::optional<Clock::time_point> files = FFiles->NextDue(); files && (!next || *files < *next)) next = files;
    if (!next)
      FTimer->Disarm();
    else if (!FTimer->Armed() || *next < FTimer->ArmedAt())
      FTimer->ArmAt(*next);
  }

  void OnTimer() {
    const Clock::time_point now = Clock::now();
    FTiming = true;
    const bool completed = FPool->OnDue(now);
    FTiming = false;
    if (completed) ScheduleWake();
    FFiles->OnDue(now);
    Reschedule();
  }

  // For PeekMessage: waits up to timeoutMs (-1: no limit) for the server's
  // own descriptors and handles what they bring, without running the loop.
  void WaitAndReceive(int timeoutMs) {
    FPool->NoteActivity();
    enum Kind { Listener, Timer, Directory, Peer };
    std::vector<pollfd> fds;
    std::vector<std::pair<Kind, int>> whose;
    auto add = [&](int fd, Kind kind, int id) {
      fds.push_back({fd, POLLIN, 0});
      whose.emplace_back(kind, id);
    };
    if (FPool->WatchedListener() >= 0) add(FPool->WatchedListener(), Listener, 0);
    if (FTimer && FTimer->Armed()) add(FTimer->Fd(), Timer, 0);
    if (FFiles->WatchedFd() >= 0) add(FFiles->WatchedFd(), Directory, 0);
    FPool->ForEachWatched([&](int id, int fd) { add(fd, Peer, id); });
    const int n = runtime::RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), timeoutMs); });
    if (n <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      switch (whose[i].first) {
        case Peer:
          Receive(whose[i].second);
          break;
        case Listener:
          if (FPool->WatchedListener() >= 0) FPool->Accept();
          break;
        case Timer:
          if (FTimer) FTimer->OnReadable();
          break;
        case Directory:
          if (FFiles) FFiles->OnWatchReadable();
          break;
      }
    }
  }

  std::string FTransportName;
  runtime::EventLoop* FLoop = nullptr;
  std::weak_ptr<const void> FLoopLifetime;
  std::unique_ptr<ServerFiles> FFiles;    // set while the server runs
  std::unique_ptr<ConnectionPool> FPool;  // of the last start
  std::unique_ptr<runtime::LoopTimer> FTimer;
  bool FTiming = false;              // inside OnTimer, which arms the timer once at its end
  std::shared_ptr<bool> FWakeAsked;  // of the wake asked for, until it runs; false once stopped
  std::deque<Received> FWaiting;     // complete messages not yet stored
  std::string FSpare;                // the buffer of the message before the last
  std::size_t FStoredSize = 0;       // of the message stored last
  std::map<int, Received> FAsked;    // by connection: messages whose senders were asked
  std::set<int> FTakesLater;         // connections whose senders take late answers
  // By token: the connection and type of each message held for a later
  // answer.
  std::map<std::uint64_t, std::pair<int, std::int32_t>> FHeld;
  int FUnacknowledged = 0;               // connection of the stored message, until acknowledged
  std::int32_t FUnacknowledgedType = 0;  // and its type, which its reply carries
  bool FMsgPending = false;
  bool FDelivering = false;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace channel

TIPCServerCommClass PlatformIPCServerClass() { return SimpleIPCClassOf<channel::TUnixServerComm>(); }
