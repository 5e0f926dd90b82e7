// The server's reading of one connection, as a peer could drive it: any
// bytes, cut into any pieces, written into a real socket pair and read by
// the FrameReader the server uses. A model that knows only the wire format
// says which messages the bytes hold; the reader must give each complete
// one exactly once, with its type and bytes, in order, as soon as its last
// byte has been written and never before, and nothing of a message cut
// short by the close; a header that announces more than the largest message
// is refused as soon as it is whole, and nothing after it is read. Its
// buffer must follow the bytes written, never the length a header
// announces.
//
// Input: the wire bytes from the front; from the back, one byte of options
// (bit 0: hand the previous message's buffer back as the spare, as the
// server does; bits 1-3: the read budget) and before it the piece sizes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "channel/framereader_unix.h"
#include "channel/protocol_unix.h"
#include "runtime/unique_fd_unix.h"

namespace {

using channel::FrameReader;
using channel::kHeaderSize;
using channel::kLengthSize;
using channel::kTypeSize;
using runtime::UniqueFd;
using Result = FrameReader::Result;

// Pieces up to this size: big enough to carry several messages at once,
// small enough that the socket never fills (every piece is read before the
// next is written).
constexpr std::size_t kMaxPiece = 512;
// Read budgets to choose from; 0 stands for the server's own.
constexpr std::size_t kBudgets[8] = {0, 1, 2, 3, 7, 16, 61, 4096};
// Slack for the buffer's bound: the string's own small capacity and its
// rounding when it grows.
constexpr std::size_t kCapacitySlack = 64;

[[noreturn]] void Fail(const char* what, std::size_t detail = 0) {
  std::fprintf(stderr, "frame reader: %s (%zu)\n", what, detail);
  std::abort();
}

struct Message {
  std::int32_t type;
  std::string bytes;
  std::size_t end;  // offset just past its last byte in the wire bytes
};

// What the wire bytes hold, read by the format alone: the messages (type,
// length, then that many bytes; a message without all its bytes is none),
// and where the first header that announces more than the largest message
// ends, if one does: the reading stops there.
struct Wire {
  std::deque<Message> messages;
  std::size_t refusedAt = 0;  // 0: nothing is refused
};

Wire Model(const std::string& wire) {
  Wire model;
  std::size_t pos = 0;
  while (wire.size() - pos >= kHeaderSize) {
    std::int32_t type;
    std::uint32_t length;
    std::memcpy(&type, wire.data() + pos, kTypeSize);
    std::memcpy(&length, wire.data() + pos + kTypeSize, kLengthSize);
    pos += kHeaderSize;
    if (length > channel::kMaxMessageSize) {
      model.refusedAt = pos;
      break;
    }
    if (wire.size() - pos < length) break;
    model.messages.push_back({type, wire.substr(pos, length), pos + length});
    pos += length;
  }
  return model;
}

std::size_t Waiting(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) Fail("FIONREAD failed");
  return static_cast<std::size_t>(waiting);
}

class Run {
 public:
  Run(bool useSpare, std::size_t budget, Wire expected)
      : FUseSpare(useSpare), FBudget(budget), FExpected(std::move(expected.messages)), FRefusedAt(expected.refusedAt) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
    FRead = UniqueFd(fds[0]);
    FWrite = UniqueFd(fds[1]);
  }

  void Write(const std::vector<char>& piece) {
    // A refused connection is read no more: the server drops it.
    if (piece.empty() || FRefused) return;
    if (::write(FWrite.Get(), piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
      Fail("short write into the socket pair");
    FWritten += piece.size();
    FWrittenInMessage += piece.size();
    Drain();
    // Every message whose last byte is written has come out.
    if (!FExpected.empty() && FExpected.front().end <= FWritten) Fail("a complete message was held back");
    if (FRefusedAt && FRefusedAt <= FWritten && !FRefused) Fail("a header over the largest was not refused");
  }

  void Close() {
    if (FRefused) return;
    FWrite.Reset();
    for (std::size_t turns = 0;; ++turns) {
      if (turns > FWritten + 2) Fail("no end after the peer closed");
      Result r = Read();
      if (r == Result::Closed) break;
      if (r == Result::Complete) Fail("a message after the peer closed");
    }
    if (!FExpected.empty()) Fail("messages missing at the close", FExpected.size());
    if (!FReader.Take().bytes.empty()) Fail("Take gave bytes of a message cut short");
  }

 private:
  Result Read() {
    Result r = FReader.ReadFrom(FRead.Get(), FBudget ? FBudget : channel::kReadBudget, FUseSpare ? &FSpare : nullptr);
    CheckBuffer();
    return r;
  }

  // Reads until the socket is empty, checking each message that comes out.
  void Drain() {
    // Each turn reads at least a byte or hands out a message.
    for (std::size_t turns = 0;; ++turns) {
      if (turns > 2 * FWritten + 2) Fail("the reader makes no progress");
      const Result r = Read();
      if (r == Result::Closed) Fail("the reader saw a close that did not happen");
      if (r == Result::Refused) {
        if (!FRefusedAt || FRefusedAt > FWritten) Fail("refused a header it may take");
        if (!FExpected.empty()) Fail("refused with messages still to come out", FExpected.size());
        if (Read() != Result::Refused) Fail("a refusal did not stay");
        FRefused = true;
        return;
      }
      if (r == Result::Complete) {
        const std::size_t waiting = Waiting(FRead.Get());
        if (Read() != Result::Complete || Waiting(FRead.Get()) != waiting)
          Fail("a complete message was not kept until taken");
        Check(FReader.Take());
        continue;
      }
      if (Waiting(FRead.Get()) == 0) return;  // else the budget ran out: another turn
    }
  }

  void Check(FrameReader::Frame frame) {
    if (FExpected.empty()) Fail("a message the bytes do not hold");
    const Message& want = FExpected.front();
    if (want.end > FWritten) Fail("a message came out before its last byte", want.end - FWritten);
    if (frame.type != want.type) Fail("wrong type");
    if (frame.bytes != want.bytes) Fail("wrong bytes", frame.bytes.size());
    FWrittenInMessage = FWritten - want.end;
    FExpected.pop_front();
    if (FUseSpare) FSpare = std::move(frame.bytes);
  }

  // Memory follows what was written. Without a spare the buffer holds at
  // most about twice the bytes of the current message that arrived (the
  // string may round its growth up to twice again); with one, it may keep
  // what an earlier message needed.
  void CheckBuffer() {
    const std::size_t capacity = FReader.BufferCapacity();
    const std::size_t bound = FUseSpare ? 4 * FWritten : 4 * FWrittenInMessage;
    if (capacity > bound + kCapacitySlack) Fail("the buffer outgrew the bytes written", capacity);
  }

  const bool FUseSpare;
  const std::size_t FBudget;
  std::deque<Message> FExpected;
  const std::size_t FRefusedAt;
  bool FRefused = false;
  UniqueFd FRead, FWrite;
  std::string FSpare;
  FrameReader FReader;
  std::size_t FWritten = 0;
  std::size_t FWrittenInMessage = 0;  // since the end of the last message taken
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t options = input.ConsumeIntegral<std::uint8_t>();
  std::vector<std::vector<char>> pieces;
  std::string wire;
  while (input.remaining_bytes() > 0) {
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, kMaxPiece);
    std::vector<char> piece = input.ConsumeBytes<char>(length ? length : input.remaining_bytes());
    wire.append(piece.begin(), piece.end());
    pieces.push_back(std::move(piece));
  }
  Run run(options & 1, kBudgets[(options >> 1) & 7], Model(wire));
  for (const auto& piece : pieces) run.Write(piece);
  run.Close();
  return 0;
}
