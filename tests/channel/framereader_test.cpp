// The frame reader on a real socket pair: whatever pieces the bytes come in,
// each complete message comes out once, with its type and bytes, and nothing
// of one that is cut short; its buffer follows the bytes that came, not the
// length a header announces.
#include "channel/framereader_unix.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/unique_fd_unix.h"

namespace {

using channel::FrameReader;
using channel::kHeaderSize;
using runtime::UniqueFd;
using Result = FrameReader::Result;

struct Message {
  std::int32_t type;
  std::string bytes;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "{type " << m.type << ", " << m.bytes.size() << " bytes}";
}

// A message as it goes over the wire, its length as given (a sender may
// announce more than it sends).
std::string Encode(std::int32_t type, std::uint32_t length, const std::string& bytes) {
  std::string wire(kHeaderSize, '\0');
  std::memcpy(wire.data(), &type, sizeof type);
  std::memcpy(wire.data() + sizeof type, &length, sizeof length);
  return wire + bytes;
}
std::string Encode(const Message& m) { return Encode(m.type, static_cast<std::uint32_t>(m.bytes.size()), m.bytes); }

std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

// A connected pair: the test writes into one end, the reader reads the other
// (non-blocking, as the server's connections are).
class Pair {
 public:
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << std::strerror(errno);
    FRead = UniqueFd(fds[0]);
    FWrite = UniqueFd(fds[1]);
    const int on = 1;
    ::ioctl(FRead.Get(), FIONBIO, &on);
    ::ioctl(FWrite.Get(), FIONBIO, &on);
  }

  // Writes bytes in pieces of chunk bytes, letting the reader read after
  // each (and whenever the socket is full).
  void Feed(const std::string& bytes, std::size_t chunk) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min(chunk, bytes.size() - at);
      ssize_t n = ::send(FWrite.Get(), bytes.data() + at, piece, MSG_NOSIGNAL);
      if (n < 0) {
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        ASSERT_NE(Pump(), Result::Closed);
        continue;
      }
      at += static_cast<std::size_t>(n);
      fed += static_cast<std::size_t>(n);
      ASSERT_NE(Pump(), Result::Closed);
    }
  }

  // Reads until the reader has nothing more, taking every message it
  // completes.
  Result Pump(std::size_t budget = channel::kReadBudget) {
    for (;;) {
      Result result = reader.ReadFrom(FRead.Get(), budget);
      peakCapacity = std::max(peakCapacity, reader.BufferCapacity());
      if (result != Result::Complete) return result;
      FrameReader::Frame frame = reader.Take();
      received.push_back({frame.type, std::move(frame.bytes)});
    }
  }

  void CloseWriter() { FWrite.Reset(); }
  int ReadFd() const { return FRead.Get(); }
  int Waiting() const {
    int waiting = -1;
    ::ioctl(FRead.Get(), FIONREAD, &waiting);
    return waiting;
  }

  FrameReader reader;
  std::vector<Message> received;
  std::size_t fed = 0;
  std::size_t peakCapacity = 0;

 private:
  UniqueFd FRead, FWrite;
};

// One stream of messages of every kind, cut into pieces of many sizes: the
// pieces split headers, bodies and the seams between messages.
TEST(FrameReader, MessagesComeOutWholeWhateverThePieces) {
  const std::vector<Message> messages = {
      {1, "hello"},
      {-7, ""},                    // zero length, negative type
      {0, std::string(1, '\0')},   // one byte, a NUL
      {42, Pattern(100000, 'a')},  // more than one socket buffer's worth in pieces
      {std::numeric_limits<std::int32_t>::min(), Pattern(3, 'z')},
      {5, ""},
      {6, ""},                         // two empty ones back to back
      {7, Pattern(kHeaderSize, 'h')},  // a body as long as a header
  };
  std::string wire;
  for (const Message& m : messages) wire += Encode(m);

  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kHeaderSize - 1, kHeaderSize, kHeaderSize + 1,
                            std::size_t{1000}, std::size_t{65536}, wire.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(chunk));
    Pair pair;
    pair.Feed(wire, chunk);
    EXPECT_EQ(pair.Pump(), Result::Partial);
    EXPECT_EQ(pair.received, messages);
    pair.CloseWriter();
    EXPECT_EQ(pair.Pump(), Result::Closed);
    EXPECT_EQ(pair.received.size(), messages.size());  // nothing more once the peer has gone
  }
}

// A complete message stops the reading: what follows stays in the socket
// until the message has been taken, and the message is there once.
TEST(FrameReader, ReadsNothingPastACompleteMessage) {
  const Message first{3, "first"}, second{4, Pattern(300, 's')};
  const std::string bytes = Encode(first) + Encode(second);
  // Both sent at once: the reader alone decides what to read.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  ASSERT_EQ(::send(writeEnd.Get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  FrameReader reader;
  ASSERT_EQ(reader.ReadFrom(readEnd.Get()), Result::Complete);
  int waiting = -1;
  ASSERT_EQ(::ioctl(readEnd.Get(), FIONREAD, &waiting), 0);
  EXPECT_EQ(static_cast<std::size_t>(waiting), Encode(second).size());
  EXPECT_EQ(reader.ReadFrom(readEnd.Get()), Result::Complete);  // still the first, nothing read
  ASSERT_EQ(::ioctl(readEnd.Get(), FIONREAD, &waiting), 0);
  EXPECT_EQ(static_cast<std::size_t>(waiting), Encode(second).size());
  FrameReader::Frame frame = reader.Take();
  EXPECT_EQ((Message{frame.type, frame.bytes}), first);
  EXPECT_EQ(reader.Take().bytes, "");  // taken once
  ASSERT_EQ(reader.ReadFrom(readEnd.Get()), Result::Complete);
  frame = reader.Take();
  EXPECT_EQ((Message{frame.type, frame.bytes}), second);
  EXPECT_EQ(reader.ReadFrom(readEnd.Get()), Result::Partial);
}

// A peer that goes before its message is complete has sent nothing.
TEST(FrameReader, AMessageCutShortComesOutNever) {
  const std::string body = Pattern(5000, 'c');
  const std::string whole = Encode(9, static_cast<std::uint32_t>(body.size()), body);
  struct Case {
    const char* what;
    std::size_t sent;
  } cases[] = {
      {"nothing", 0},
      {"one byte of the header", 1},
      {"all but one byte of the header", kHeaderSize - 1},
      {"the header alone", kHeaderSize},
      {"one byte of the body", kHeaderSize + 1},
      {"all but one byte", whole.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    pair.Feed(Encode({1, "before"}), 7);
    pair.Feed(whole.substr(0, c.sent), 1000);
    EXPECT_EQ(pair.Pump(), Result::Partial);
    pair.CloseWriter();
    EXPECT_EQ(pair.Pump(), Result::Closed);
    EXPECT_EQ(pair.received, (std::vector<Message>{{1, "before"}}));
    EXPECT_EQ(pair.reader.Take().bytes, "");
  }
}

// A header may announce up to the largest message; the buffer grows only
// with what comes.
TEST(FrameReader, MemoryFollowsTheBytesThatCame) {
  for (std::uint32_t announced : {std::uint32_t{1} << 20, channel::kMaxMessageSize}) {
    SCOPED_TRACE("announced " + std::to_string(announced));
    Pair pair;
    pair.Feed(Encode(2, announced, ""), kHeaderSize);
    for (std::size_t step : {1, 10, 1000, 100000}) {
      pair.Feed(Pattern(step, 'm'), step);
      EXPECT_EQ(pair.Pump(), Result::Partial);
      // Grown to about twice what came, and the string's own rounding.
      EXPECT_LE(pair.peakCapacity, 4 * pair.fed + 64) << "after " << pair.fed << " bytes";
    }
    EXPECT_TRUE(pair.received.empty());
  }
}

// A header that announces more than the largest message is refused, and
// stays refused: nothing more is read, no buffer is made.
TEST(FrameReader, AHeaderOverTheLargestMessageIsRefusedUnread) {
  for (std::uint32_t announced : {channel::kMaxMessageSize + 1, std::numeric_limits<std::uint32_t>::max()}) {
    SCOPED_TRACE("announced " + std::to_string(announced));
    Pair pair;
    pair.Feed(Encode(2, announced, Pattern(1000, 'b')), 4096);
    EXPECT_EQ(pair.Pump(), Result::Refused);
    EXPECT_EQ(pair.reader.BytesRead(), kHeaderSize);
    EXPECT_EQ(pair.Waiting(), 1000) << "read past the header";
    EXPECT_LE(pair.peakCapacity, std::string().capacity()) << "a buffer was made";
    EXPECT_TRUE(pair.received.empty());
  }
}

// One call reads no more of a body than its budget; the rest waits for the
// next call (the next loop turn).
TEST(FrameReader, OneCallReadsWithinItsBudget) {
  const Message message{11, Pattern(1000, 'b')};
  const std::string wire = Encode(message);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  ASSERT_EQ(::send(writeEnd.Get(), wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
  FrameReader reader;
  int calls = 0;
  Result result;
  while ((result = reader.ReadFrom(readEnd.Get(), 100)) == Result::Partial) {
    ++calls;
    int waiting = -1;
    ASSERT_EQ(::ioctl(readEnd.Get(), FIONREAD, &waiting), 0);
    EXPECT_EQ(static_cast<std::size_t>(waiting), wire.size() - kHeaderSize - 100 * calls);
    ASSERT_LT(calls, 20);
  }
  ASSERT_EQ(result, Result::Complete);
  EXPECT_EQ(calls, 9);  // 1000 bytes at 100 a call: the tenth completes it
  FrameReader::Frame frame = reader.Take();
  EXPECT_EQ((Message{frame.type, frame.bytes}), message);
}

// A spare buffer (the one of the message before the last) is written over
// when it is not far larger than the message, and let go when it is; the
// message comes out exactly as sent either way.
TEST(FrameReader, ASpareBufferIsReusedOnlyWhenItFits) {
  struct Case {
    const char* what;
    std::size_t spareSize;
    std::size_t messageSize;
    bool kept;
  } cases[] = {
      {"a small spare, a shorter message", 4096, 10, true},
      {"a small spare, a longer message", 100, 70000, true},
      {"a big spare, a message of half its size", 1 << 20, 1 << 19, true},
      {"a big spare, a far smaller message", 1 << 20, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string spare(c.spareSize, 'X');
    const char* const spareData = spare.data();
    const Message message{8, Pattern(c.messageSize, 'q')};
    const std::string wire = Encode(message);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    FrameReader reader;
    std::size_t at = 0;
    Result result = Result::Partial;
    bool checkedAdoption = false;
    while (result != Result::Complete) {
      if (at < wire.size()) {
        ssize_t n = ::send(writeEnd.Get(), wire.data() + at, wire.size() - at, 0);
        if (n > 0) at += static_cast<std::size_t>(n);
      }
      result = reader.ReadFrom(readEnd.Get(), channel::kReadBudget, &spare);
      ASSERT_NE(result, Result::Closed);
      if (!checkedAdoption) {
        checkedAdoption = true;
        EXPECT_TRUE(spare.empty());  // taken either way once the header is in
        EXPECT_EQ(reader.BufferCapacity() >= c.spareSize, c.kept) << reader.BufferCapacity();
      }
    }
    FrameReader::Frame frame = reader.Take();
    EXPECT_EQ((Message{frame.type, frame.bytes}), message);
    if (c.kept && c.messageSize <= c.spareSize) {
      EXPECT_EQ(frame.bytes.data(), spareData);  // written where the spare was
    }
  }
}

}  // namespace
