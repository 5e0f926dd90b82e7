// The Unix transport's test vectors (tests/vectors/frames_unix.txt;
// docs/protocol.md, "Test vectors") against the transport's own code. A
// client's bytes, written into a real socket pair and closed, come out of
// the server's FrameReader as the case's frames, then as its end: the
// close, a frame cut short, or a header over the largest message refused;
// the frames, written as the server writes a reply's frame, give the
// bytes back. A server's answers, written as the server writes them, give
// the case's bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "channel/framereader_unix.h"
#include "channel/protocol_unix.h"
#include "runtime/unique_fd_unix.h"
#include "tests/common/text.h"
#include "tests/common/vectors.h"

namespace {

using channel::FrameReader;
using testing_support::HexEncode;
using testing_support::Tokens;
using testing_support::VectorCase;
using testing_support::VectorError;
using testing_support::VectorLine;
using testing_support::VectorToken;
using Result = FrameReader::Result;

// The vectors' headers are little-endian: the host order of every machine
// the project builds for.
static_assert(std::endian::native == std::endian::little, "frames_unix.txt is for little-endian hosts");

struct Frame {
  std::int32_t type = 0;
  std::string bytes;
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << "{type " << f.type << ", " << HexEncode(f.bytes) << "}";
}

// "TYPE "..."": a frame's or a reply's type and bytes.
Frame FrameOf(const std::string& text) {
  std::vector<VectorToken> tokens = Tokens(text);
  if (tokens.size() != 2 || tokens[0].quoted || !tokens[1].quoted) throw VectorError("TYPE \"...\" expected: " + text);
  return Frame{testing_support::Int32(tokens[0].value), tokens[1].value};
}

// How the reader's reading of a client's bytes ended.
struct Reading {
  std::vector<Frame> frames;
  Result end = Result::Partial;
  std::uint64_t bytesRead = 0;
};

// Writes bytes into a socket pair, closes the writing end, and reads with
// the server's reader until it tells the close or refuses.
Reading ReadAll(const std::string& bytes) {
  Reading reading;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << std::strerror(errno);
    return reading;
  }
  runtime::UniqueFd readEnd(fds[0]);
  {
    runtime::UniqueFd writeEnd(fds[1]);
    if (::write(writeEnd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "short write into the socket pair";
      return reading;
    }
  }
  FrameReader reader;
  for (std::size_t turns = 0; turns < bytes.size() + 16; ++turns) {
    const Result result = reader.ReadFrom(readEnd.Get());
    if (result == Result::Complete) {
      FrameReader::Frame frame = reader.Take();
      reading.frames.push_back(Frame{frame.type, std::move(frame.bytes)});
      continue;
    }
    if (result == Result::Partial) continue;
    reading.end = result;
    break;
  }
  reading.bytesRead = reader.BytesRead();
  return reading;
}

// A frame as the server writes a reply's: AnswerHead's header (after its
// first byte, which says a reply follows), then the bytes.
std::string Written(const Frame& frame) { return channel::AnswerHead(frame.type, frame.bytes).substr(1) + frame.bytes; }

void CheckClientCase(const VectorCase& c) {
  std::vector<Frame> expected;
  for (const VectorLine* line : c.All("frame")) expected.push_back(FrameOf(line->rest));
  if (c.Has("answer")) throw VectorError("case " + c.name + ": an answer from a client");
  const bool cutShort = c.Has("cut-short"), refused = c.Has("reject");
  if (cutShort && refused) throw VectorError("case " + c.name + ": cut short and rejected");

  const Reading reading = ReadAll(c.bytes);
  EXPECT_EQ(reading.frames, expected) << "the reader took other frames out of the bytes";
  std::string framed;
  for (const Frame& frame : expected) framed += Written(frame);
  if (refused) {
    EXPECT_EQ(reading.end, Result::Refused) << "a header over the largest message was not refused";
    // Nothing past the refused header was read.
    EXPECT_EQ(reading.bytesRead, framed.size() + channel::kHeaderSize);
    EXPECT_EQ(HexEncode(c.bytes.substr(0, framed.size())), HexEncode(framed));
    return;
  }
  EXPECT_EQ(reading.end, Result::Closed);
  EXPECT_EQ(reading.bytesRead, c.bytes.size());
  if (cutShort) {
    EXPECT_LT(framed.size(), c.bytes.size()) << "a case cut short whose frames are all of its bytes";
    EXPECT_EQ(HexEncode(c.bytes.substr(0, framed.size())), HexEncode(framed));
    return;
  }
  EXPECT_EQ(HexEncode(framed), HexEncode(c.bytes)) << "the frames write other bytes";
}

void CheckServerCase(const VectorCase& c) {
  std::string written;
  int answers = 0;
  for (const VectorLine& line : c.lines) {
    if (line.key == "from") continue;
    if (line.key != "answer") throw VectorError("case " + c.name + ": only answers from a server");
    ++answers;
    const std::string& what = line.rest;
    if (what == "ack") {
      written += channel::AnswerHead(0, std::nullopt);
    } else if (what.starts_with("reply ")) {
      const Frame reply = FrameOf(what.substr(6));
      written += channel::AnswerHead(reply.type, reply.bytes) + reply.bytes;
    } else if (what == "will-ask") {
      written += static_cast<char>(channel::kWillAskByte);
    } else if (what == "may-take") {
      written += static_cast<char>(channel::kMayTakeByte);
    } else if (what == "withdrawn") {
      written += static_cast<char>(channel::kWithdrawnByte);
    } else if (what == "knows-later") {
      written += static_cast<char>(channel::kKnowsLaterByte);
    } else if (what == "later") {
      written += static_cast<char>(channel::kLaterByte);
    } else {
      throw VectorError("case " + c.name + ": an answer this test does not know: " + what);
    }
  }
  EXPECT_GT(answers, 0);
  EXPECT_EQ(HexEncode(written), HexEncode(c.bytes)) << "the answers write other bytes";
}

TEST(FrameVectors, ClientBytesReadAsTheirFramesAndServerAnswersWriteTheirBytes) {
  const std::string file = "frames_unix.txt";
  const std::set<std::string> known = {"from", "frame", "cut-short", "reject", "answer"};
  int fromClient = 0, fromServer = 0, ends = 0;
  for (const VectorCase& c : testing_support::ReadVectorFile(UI_SOURCE_DIR, file)) {
    SCOPED_TRACE(file + ":" + std::to_string(c.number) + ": case " + c.name);
    try {
      testing_support::CheckKeys(c, known);
      if (c.lines.empty() || c.lines[0].key != "from")
        throw VectorError("case " + c.name + ": its first line says which end writes");
      if (c.lines[0].rest == "client") {
        ++fromClient;
        ends += c.Has("cut-short") || c.Has("reject");
        CheckClientCase(c);
      } else if (c.lines[0].rest == "server") {
        ++fromServer;
        CheckServerCase(c);
      } else {
        throw VectorError("case " + c.name + ": from client or from server");
      }
    } catch (const VectorError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(fromClient, 5);
  EXPECT_GE(ends, 3);
  EXPECT_GE(fromServer, 3);
}

// The constants the vectors spell out are the transport's.
TEST(FrameVectors, TheWireConstantsAreTheDocumentedOnes) {
  EXPECT_EQ(channel::kHeaderSize, 8u);
  EXPECT_EQ(channel::kAckByte, 0x06);
  EXPECT_EQ(channel::kReplyByte, 0x07);
  EXPECT_EQ(channel::kWillAskByte, 0x16);
  EXPECT_EQ(channel::kMayTakeByte, 0x05);
  EXPECT_EQ(channel::kWithdrawnByte, 0x15);
  EXPECT_EQ(channel::kKnowsLaterByte, 0x0E);
  EXPECT_EQ(channel::kLaterByte, 0x0F);
  EXPECT_EQ(channel::kTakesLaterMessage, std::numeric_limits<std::int32_t>::min() + 2);
  EXPECT_EQ(channel::kAskFirstMessage, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(channel::kGoMessage, std::numeric_limits<std::int32_t>::min() + 1);
  EXPECT_EQ(channel::kMaxMessageSize, 16u * 1024 * 1024);
  EXPECT_EQ(channel::kStallLimit, std::chrono::seconds(10));
}

}  // namespace
