// Reads the messages of one connection off a non-blocking socket: the header
// (type, length; see protocol_unix.h), then the bytes, in as many pieces as
// they come. Memory follows what the peer has sent, never what it announced:
// the buffer grows with the bytes waiting in the socket, to at most about
// twice what has arrived, and the announced length caps it. A message is
// complete only with its last byte; a peer that closes before that has sent
// nothing.
//
// The reader knows nothing of the server: give it a descriptor, it reads,
// and says how far it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "channel/messagesize.h"
#include "channel/protocol_unix.h"

namespace channel {

// Bytes of a message body read from one connection in one call (one loop
// turn), so that one busy peer does not hold up the others.
inline constexpr std::size_t kReadBudget = 4 * 1024 * 1024;

class FrameReader {
 public:
  enum class Result {
    Partial,   // the socket has nothing more for now (or the budget is spent)
    Complete,  // a whole message is there: Take it
    Closed,    // the peer is gone (or the socket failed); a part read is lost
    Refused,   // the header announces more than kMaxMessageSize: nothing more is read
  };
  struct Frame {
    std::int32_t type = 0;
    std::string bytes;
  };

  // Reads what fd has, up to the end of the message and budget bytes of its
  // body. Nothing past the message is read: the next message stays in the
  // socket. Once Complete it reads nothing more, and says Complete again,
  // until the message is taken.
  //
  // spare, when given, is a buffer that the message's bytes may be written
  // into: when the header is complete, the reader takes it from *spare
  // (leaving it empty) and keeps it when it is not far larger than the
  // message, else lets it go. Its pages are in memory already, and written
  // over where they are, with no clearing.
  Result ReadFrom(int fd, std::size_t budget = kReadBudget, std::string* spare = nullptr);

  // The completed message; the reader starts on the next one. An empty
  // frame when no message is complete.
  Frame Take();

  // The bytes the reader's buffer holds room for.
  std::size_t BufferCapacity() const { return FBody.capacity(); }
  // Every byte read so far, for telling a transfer that moves from one that
  // stalls.
  std::uint64_t BytesRead() const { return FBytesRead; }

 private:
  void Grow(int fd);
  void AdoptSpare(std::string* spare);

  unsigned char FHeader[kHeaderSize] = {};
  std::size_t FHeaderFilled = 0;
  std::int32_t FType = 0;
  std::uint32_t FLength = 0;
  std::string FBody;  // grows with what arrives; bytes past FBodyFilled are not yet the message's
  std::size_t FBodyFilled = 0;
  bool FComplete = false;
  std::uint64_t FBytesRead = 0;
};

}  // namespace channel
