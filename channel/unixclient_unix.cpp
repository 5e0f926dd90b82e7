// The client end of the Unix transport: connects to the server of a name,
// sends a message and waits for its acknowledgement and the reply that may
// come with it, within the sender's time when it has one (the account of
// the protocol, "The exchange" in docs/protocol.md and "The reply" in
// protocol_unix.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "channel/election_unix.h"
#include "channel/ipcpath_unix.h"
#include "channel/messagetexts.h"
#include "channel/protocol_unix.h"
#include "channel/simpleipc.h"
#include "runtime/eintr_unix.h"
#include "runtime/format.h"
#include "runtime/looptimer_unix.h"
#include "runtime/unique_fd_unix.h"

namespace channel {
namespace {

// How often a bounded client tries again to connect to a server whose queue
// of pending connections is full.
constexpr std::chrono::milliseconds kBusyRetry{10};

// What a connection attempt found: a connection (fd valid), a live server
// whose queue of pending connections is full (busy: it takes none, being
// stopped or hung), or no live server of this user.
struct Reached {
  runtime::UniqueFd fd;
  bool busy = false;
};

// Connects to the server of transportName. Without waitWhenBusy, a full
// queue is reported as busy at once instead of waited out in the kernel,
// and the connection comes back non-blocking. directoryError, when given,
// learns why the private directory was not usable, if that was the reason.
Reached ConnectToServer(std::string_view transportName, bool waitWhenBusy, std::string* directoryError = nullptr) {
  std::optional<ServerPaths> paths = PathsFor(transportName, directoryError);
  sockaddr_un address;
  if (!paths || !FillAddress(paths->socket, address)) return {};
  runtime::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitWhenBusy ? 0 : SOCK_NONBLOCK), 0));
  if (!fd) return {};
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EAGAIN) return Reached{{}, true};
    if (errno != EINTR && errno != EINPROGRESS) return {};
    // The connection goes on after an interruption; wait for its outcome.
    pollfd p{fd.Get(), POLLOUT, 0};
    const int n = runtime::RetryOnEintr([&] { return ::poll(&p, 1, -1); });
    int error = 0;
    socklen_t length = sizeof error;
    if (n != 1 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  if (!SameUser(fd.Get())) return {};
  return Reached{std::move(fd), false};
}

bool MakeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Reads what fd has, up to size bytes, once there is something, by the
// deadline when there is one: the count read, 0 when the peer closed (or
// the socket failed), -1 when the time ran out.
ssize_t ReadSome(int fd, void* buffer, std::size_t size, const std::optional<Clock::time_point>& deadline) {
  if (deadline && !WaitReady(fd, POLLIN, deadline)) return -1;
  const ssize_t n = runtime::RetryOnEintr([&] { return ::recv(fd, buffer, size, 0); });
  return n < 0 ? 0 : n;
}

// Bytes of a reply taken with the answer's first read, so that a short
// reply costs no read of its own.
constexpr std::size_t kFirstRead = 1024;
// The least a reply's buffer grows by while its bytes come in.
constexpr std::size_t kReplyGrowth = 64 * 1024;

// What came back for a message: its acknowledgement, alone or with a reply,
// or what kept it from coming, and whether the message was taken then.
struct Answer {
  enum Kind {
    Handled,       // answered; reply when the server sent one
    Gone,          // closed before the message was taken, or withdrawn: not handled
    NotTaken,      // the time ran out before the server took the message
    Unexpected,    // before the message was taken, a byte this client does not know (fault)
    NotAnswered,   // taken, and the time ran out before the answer came
    Ended,         // taken, and the connection closed before the answer came
    MayHaveTaken,  // an older server's answer did not come in time
    ReplyLost,     // the reply's frame did not come whole (fault says why)
  } kind = Handled;
  std::optional<std::string> reply;
  std::string fault;
};

// Reads one byte, by the deadline when there is one: -1 when the time ran
// out, 0 when the peer closed, else 1 and the byte in *byte.
int ReadByte(int fd, unsigned char* byte, const std::optional<Clock::time_point>& deadline) {
  const ssize_t n = ReadSome(fd, byte, 1, deadline);
  return n < 0 ? -1 : n == 0 ? 0 : 1;
}

// Waits for the answer to a message of type msgType that the server has
// taken (or, an older server, may have), by the deadline when there is one.
// After kReplyByte the message was handled: a frame that does not come
// whole is a lost reply. With takesLater, kLaterByte first says that the
// answer comes later: it is then waited for without the deadline (and a
// close before it is a server that ended before it answered); without,
// kLaterByte is an answer this client does not know.
Answer AwaitAnswer(int fd, std::int32_t msgType, std::optional<Clock::time_point> deadline, bool takesLater = false) {
  char first[1 + kHeaderSize + kFirstRead];
  ssize_t n = ReadSome(fd, first, sizeof first, deadline);
  if (n < 0) return {Answer::NotAnswered, std::nullopt, {}};
  if (n == 0) return {Answer::Ended, std::nullopt, {}};
  if (takesLater && static_cast<unsigned char>(first[0]) == kLaterByte) {
    deadline.reset();
    std::memmove(first, first + 1, static_cast<std::size_t>(n - 1));
    if (--n == 0) n = ReadSome(fd, first, sizeof first, deadline);
    if (n == 0) return {Answer::Ended, std::nullopt, {}};
  }
  const auto kind = static_cast<unsigned char>(first[0]);
  if (kind == kAckByte) return {};
  if (kind == kWithdrawnByte) return {Answer::Gone, std::nullopt, {}};
  auto lost = [&](const std::string& fault) { return Answer{Answer::ReplyLost, std::nullopt, fault}; };
  if (kind != kReplyByte) return lost(runtime::Format("an answer this client does not know, %u", unsigned{kind}));
  auto got = static_cast<std::size_t>(n);
  while (got < 1 + kHeaderSize) {
    n = ReadSome(fd, first + got, 1 + kHeaderSize - got, deadline);
    if (n <= 0)
      return lost(runtime::Format("%s after %u of %u header bytes", n < 0 ? "time ran out" : "connection closed",
                                  static_cast<unsigned>(got - 1), static_cast<unsigned>(kHeaderSize)));
    got += static_cast<std::size_t>(n);
  }
  std::int32_t type;
  std::uint32_t length;
  std::memcpy(&type, first + 1, kTypeSize);
  std::memcpy(&length, first + 1 + kTypeSize, kLengthSize);
  if (type != msgType) return lost(runtime::Format("a reply of type %d to a message of type %d", type, msgType));
  if (length > kMaxMessageSize) return lost(runtime::Format("a reply announced at %u bytes, over the limit", length));
  const std::size_t early = got - 1 - kHeaderSize;
  if (early > length) return lost(runtime::Format("%u bytes more than the reply's %u", early - length, length));
  // The buffer follows what has arrived, never what the length announces.
  std::string bytes(first + 1 + kHeaderSize, early);
  std::size_t filled = early;
  while (filled < length) {
    if (filled == bytes.size()) bytes.resize(std::min<std::size_t>(length, filled + std::max(filled, kReplyGrowth)));
    n = ReadSome(fd, bytes.data() + filled, bytes.size() - filled, deadline);
    if (n <= 0)
      return lost(runtime::Format("%s after %u of %u bytes", n < 0 ? "time ran out" : "connection closed",
                                  static_cast<unsigned>(filled), length));
    filled += static_cast<std::size_t>(n);
  }
  return {Answer::Handled, std::move(bytes), {}};
}

// What a send made before the message was taken tells when it fails: the
// server went (not handled), or the time ran out (not taken).
std::optional<Answer> SentBeforeTaking(Transfer sent) {
  switch (sent) {
    case Transfer::Done:
      break;
    case Transfer::PeerGone:
      return Answer{Answer::Gone, std::nullopt, {}};
    case Transfer::TimedOut:
      return Answer{Answer::NotTaken, std::nullopt, {}};
  }
  return std::nullopt;
}

// A byte from the server, before the message was taken, that this client
// does not know.
Answer UnknownAnswer(unsigned char byte) {
  return {Answer::Unexpected, std::nullopt, runtime::Format("an answer this client does not know, %u", unsigned{byte})};
}

// The header of a frame of type type with length bytes of data.
void FillHeader(unsigned char (&header)[kHeaderSize], std::int32_t type, std::uint32_t length) {
  std::memcpy(header, &type, kTypeSize);
  std::memcpy(header + kTypeSize, &length, kLengthSize);
}

}  // namespace

class TUnixClientComm final : public TIPCClientComm {
 public:
  explicit TUnixClientComm(TSimpleIPCClient* owner) : TIPCClientComm(owner) {
    FTransportName = owner->ServerID();
    if (!owner->ServerInstance().empty()) FTransportName += "_" + owner->ServerInstance();
  }

  // A bounded client (SendTimeout set) waits for a busy server only until
  // its time is up; an unbounded one waits in the kernel as long as it
  // takes.
  void Connect() override {
    std::string directoryError;
    if (Reach(&directoryError)) return;
    if (directoryError.empty()) DoErrorAs<EIPCServerGone>(LoadResString(SErrServerNotActive), Owner()->ServerID());
    DoErrorAs<EIPCNoPlace>("%s (%s)", runtime::Format(LoadResString(SErrServerNotActive), Owner()->ServerID()),
                           directoryError);
  }

  // The connection is the look: a socket that refuses, or no socket, is no
  // server, as for ServerRunning.
  bool ConnectIfRunning() override { return Reach(nullptr); }

  void Disconnect() override {
    FConnection.Reset();
    FAsking = Asking::Unknown;
    FLater = false;
  }

  // A busy server is a live one: a dead server's socket refuses at once.
  bool ServerRunning() override {
    Reached reached = ConnectToServer(FTransportName, false);
    return reached.fd.Valid() || reached.busy;
  }

  // A server holds its lock from before it listens until it has stopped.
  bool ServerClaimed() override {
    std::optional<ServerPaths> paths = PathsFor(FTransportName);
    return paths && LockHeld(paths->lock);
  }

  void SendMessage(std::int32_t msgType, runtime::TStream& stream) override {
    const std::int64_t size = stream.Size();
    if (size > static_cast<std::int64_t>(kMaxMessageSize))
      DoErrorAs<EIPCTooLarge>(LoadResString(SErrMessageTooLarge), static_cast<std::uint64_t>(size));
    std::optional<Clock::time_point> deadline;
    if (Owner()->SendTimeout() != 0) deadline = Clock::now() + std::chrono::milliseconds(Owner()->SendTimeout());
    // Memory- and string-backed streams are sent from their own buffer, all
    // of it whatever the position; any other stream is copied first.
    runtime::TMemoryStream copy;
    const void* data;
    if (auto* memory = dynamic_cast<runtime::TMemoryStream*>(&stream)) {
      data = memory->Memory();
    } else if (auto* text = dynamic_cast<runtime::TStringStream*>(&stream)) {
      data = text->DataString().data();
    } else {
      copy.CopyFrom(stream);
      data = copy.Memory();
    }
    // A connection given up on earlier (below) carries nothing more.
    if (!FConnection) DoErrorAs<EIPCServerGone>(LoadResString(SErrServerGone), Owner()->ServerID());
    const auto length = static_cast<std::uint32_t>(size);
    Answer answer = Exchange(msgType, data, length, deadline);
    if (answer.kind == Answer::Handled) {
      SetOwnerReply(std::move(answer.reply));
      return;
    }
    // Closing tells the server that nobody waits for this message any more:
    // it drops the message instead of handling it late. After a message was
    // taken the connection is somewhere inside its answer and carries
    // nothing more.
    FConnection.Reset();
    const std::string& id = Owner()->ServerID();
    switch (answer.kind) {
      case Answer::Handled:
      case Answer::Gone:
        break;
      case Answer::NotTaken:
        DoErrorAs<EIPCNotResponding>(LoadResString(SErrServerNotResponding), id);
      case Answer::Unexpected:
        DoErrorAs<EIPCNotResponding>("%s (%s)", runtime::Format(LoadResString(SErrServerNotResponding), id),
                                     answer.fault);
      case Answer::NotAnswered:
        DoErrorAs<EIPCNotAnswered>(LoadResString(SErrNotAnswered), id);
      case Answer::Ended:
        DoErrorAs<EIPCEndedBeforeAnswer>(LoadResString(SErrEndedBeforeAnswer), id);
      case Answer::MayHaveTaken:
        DoErrorAs<EIPCMayHaveTaken>(LoadResString(SErrMayHaveTaken), id);
      case Answer::ReplyLost:
        DoErrorAs<EIPCReplyLost>("%s (%s)", runtime::Format(LoadResString(SErrReplyLost), id), answer.fault);
    }
    DoErrorAs<EIPCServerGone>(LoadResString(SErrServerGone), id);
  }

 private:
  // What the server of this connection said of asking first
  // (protocol_unix.h, "Asking before taking").
  enum class Asking { Unknown, Yes, No };

  // Sends one message on the connection and waits for what comes back
  // (the whole exchange of protocol_unix.h); the first message of a
  // bounded client's connection goes behind the frame that asks to be
  // asked. An unbounded one waits however long it takes: it has nothing to
  // tell apart, and does not ask.
  Answer Exchange(std::int32_t msgType, const void* data, std::uint32_t length,
                  const std::optional<Clock::time_point>& deadline) {
    const int fd = FConnection.Get();
    // (A first message that looks like the ask frame goes behind one, so
    // that the server does not take it for one.)
    if (!deadline && FAsking == Asking::Unknown && !(msgType == kAskFirstMessage && length == 0)) FAsking = Asking::No;
    // A client that takes late answers says so first, and sends its message
    // once the server has answered that.
    if (FAsking == Asking::Unknown && deadline && Owner()->TakesLateAnswers())
      if (auto early = SayTakesLater(fd, deadline)) return *early;
    unsigned char ask[kHeaderSize], header[kHeaderSize];
    FillHeader(ask, kAskFirstMessage, 0);
    FillHeader(header, msgType, length);
    iovec parts[3];
    int count = 0;
    if (FAsking == Asking::Unknown) parts[count++] = {ask, kHeaderSize};
    parts[count++] = {header, kHeaderSize};
    if (length) parts[count++] = {const_cast<void*>(data), length};
    // Until the server has all of the message it cannot have taken it.
    if (auto early = SentBeforeTaking(SendAll(fd, parts, count, deadline))) return *early;
    unsigned char byte = 0;
    auto beforeTaking = [&](int got) -> std::optional<Answer> {
      if (got < 0) return Answer{Answer::NotTaken, std::nullopt, {}};
      if (got == 0) return Answer{Answer::Gone, std::nullopt, {}};
      return std::nullopt;
    };
    if (FAsking == Asking::Unknown) {
      // The answer to the ask frame: at once from a server that asks, after
      // its handler from an older one (which has then not reached this
      // message yet when the time runs out).
      if (auto early = beforeTaking(ReadByte(fd, &byte, deadline))) return *early;
      if (byte == kWillAskByte)
        FAsking = Asking::Yes;
      else if (byte == kAckByte)
        FAsking = Asking::No;
      else
        return UnknownAnswer(byte);
    }
    if (FAsking == Asking::No) {
      Answer answer = AwaitAnswer(fd, msgType, deadline);
      // An older server does not say when it takes a message.
      if (answer.kind == Answer::NotAnswered) answer.kind = Answer::MayHaveTaken;
      // Closed before its answer, it had not handled the message.
      if (answer.kind == Answer::Ended) answer.kind = Answer::Gone;
      return answer;
    }
    if (auto early = beforeTaking(ReadByte(fd, &byte, deadline))) return *early;
    if (byte == kWithdrawnByte) return {Answer::Gone, std::nullopt, {}};
    if (byte != kMayTakeByte) return UnknownAnswer(byte);
    if (auto early = SayGo(fd, deadline)) return *early;
    // Taken from here on, unless the server withdraws it.
    return AwaitAnswer(fd, msgType, deadline, FLater);
  }

  // The start of a connection of a client that takes late answers: the ask
  // frame and the takes-later frame, and the server's answers to them. A
  // server that knows late answers says 0x16, then 0x0E. One that does not
  // takes the frame for a message: one that asks asks about it (go, and it
  // is answered as a message), one that does not answers both frames as
  // messages. The client's own message goes only after that: a server that
  // asks reads nothing but the go while it asks about a message. Sets
  // FAsking and FLater; what ended the exchange, if anything did.
  std::optional<Answer> SayTakesLater(int fd, const std::optional<Clock::time_point>& deadline) {
    unsigned char ask[kHeaderSize], later[kHeaderSize];
    FillHeader(ask, kAskFirstMessage, 0);
    FillHeader(later, kTakesLaterMessage, 0);
    iovec parts[2] = {{ask, kHeaderSize}, {later, kHeaderSize}};
    if (auto early = SentBeforeTaking(SendAll(fd, parts, 2, deadline))) return early;
    unsigned char byte = 0;
    std::optional<Answer> early = ReadExactly(fd, &byte, 1, deadline);
    if (early) return early;
    if (byte == kAckByte) {
      FAsking = Asking::No;
      return TakesLaterFrameAnswered(fd, deadline);
    }
    if (byte != kWillAskByte) return UnknownAnswer(byte);
    FAsking = Asking::Yes;
    if ((early = ReadExactly(fd, &byte, 1, deadline))) return early;
    if (byte == kKnowsLaterByte) {
      FLater = true;
      return std::nullopt;
    }
    if (byte == kWithdrawnByte) return Answer{Answer::Gone, std::nullopt, {}};
    if (byte != kMayTakeByte) return UnknownAnswer(byte);
    if ((early = SayGo(fd, deadline))) return early;
    return TakesLaterFrameAnswered(fd, deadline);
  }

  // Reads a server's answer to the takes-later frame, which it took for a
  // message (a server that knows no late answers): 0x06, or a reply of the
  // frame's type (its handler's), read to its last byte and no further, as
  // the server's next byte (about this client's own message) may follow
  // right behind. This client's own message has not been taken yet.
  std::optional<Answer> TakesLaterFrameAnswered(int fd, const std::optional<Clock::time_point>& deadline) {
    unsigned char byte = 0;
    std::optional<Answer> early = ReadExactly(fd, &byte, 1, deadline);
    if (early || byte == kAckByte) return early;
    if (byte == kWithdrawnByte) return Answer{Answer::Gone, std::nullopt, {}};
    if (byte != kReplyByte) return UnknownAnswer(byte);
    unsigned char header[kHeaderSize];
    if ((early = ReadExactly(fd, header, kHeaderSize, deadline))) return early;
    std::int32_t type;
    std::uint32_t length;
    std::memcpy(&type, header, kTypeSize);
    std::memcpy(&length, header + kTypeSize, kLengthSize);
    if (type != kTakesLaterMessage || length > kMaxMessageSize) return UnknownAnswer(kReplyByte);
    std::string ignored;
    for (std::uint32_t left = length; left > 0;) {
      ignored.resize(std::min<std::uint32_t>(left, 64 * 1024));
      if ((early = ReadExactly(fd, ignored.data(), ignored.size(), deadline))) return early;
      left -= static_cast<std::uint32_t>(ignored.size());
    }
    return std::nullopt;
  }

  // Reads size bytes exactly, before this client's message was taken: what
  // ended the wait when they did not all come.
  static std::optional<Answer> ReadExactly(int fd, void* buffer, std::size_t size,
                                           const std::optional<Clock::time_point>& deadline) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ReadSome(fd, bytes + got, size - got, deadline);
      if (n < 0) return Answer{Answer::NotTaken, std::nullopt, {}};
      if (n == 0) return Answer{Answer::Gone, std::nullopt, {}};
      got += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  // Says go to what the server asked about, unless the time is up: then
  // closing the connection withdraws it.
  std::optional<Answer> SayGo(int fd, const std::optional<Clock::time_point>& deadline) {
    if (deadline && Clock::now() >= *deadline) return Answer{Answer::NotTaken, std::nullopt, {}};
    unsigned char go[kHeaderSize];
    FillHeader(go, kGoMessage, 0);
    iovec goPart{go, kHeaderSize};
    return SentBeforeTaking(SendAll(fd, &goPart, 1, deadline));
  }

  std::string FTransportName;
  runtime::UniqueFd FConnection;
  Asking FAsking = Asking::Unknown;
  bool FLater = false;  // the server of this connection said it knows late answers

  // Connects as Connect does: true with the connection made, false when no
  // server is there (*directoryError, when given, then says whether the
  // private directory was the reason).
  bool Reach(std::string* directoryError) {
    const std::uint32_t timeout = Owner()->SendTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
      Reached reached = ConnectToServer(FTransportName, timeout == 0, directoryError);
      // Sends wait in the socket unless they have a deadline of their own.
      if (reached.fd && (timeout == 0 || MakeBlocking(reached.fd.Get()))) {
        FConnection = std::move(reached.fd);
        FAsking = Asking::Unknown;
        FLater = false;
        return true;
      }
      if (!reached.busy) return false;
      if (Clock::now() >= deadline)
        DoErrorAs<EIPCNotResponding>(LoadResString(SErrServerNotResponding), Owner()->ServerID());
      std::this_thread::sleep_for(kBusyRetry);
    }
  }
};

}  // namespace channel

TIPCClientCommClass PlatformIPCClientClass() { return SimpleIPCClassOf<channel::TUnixClientComm>(); }
