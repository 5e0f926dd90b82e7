/*
 * Holds both in-memory streams to one contract for position, growth and truncation by running the
 * same typed tests on each, then copies all byte values from one to the other. Within a test, each
 * step starts from the position the previous one left.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/exception.h"
#include "runtime/streams.h"

namespace {

template <class S>
class StreamTest : public ::testing::Test {};
using StreamTypes = ::testing::Types<runtime::TMemoryStream, runtime::TStringStream>;
TYPED_TEST_SUITE(StreamTest, StreamTypes);

TYPED_TEST(StreamTest, WritesReadsAndKeepsItsPosition) {
  TypeParam s;
  EXPECT_EQ(s.Write("hello", 5), 5u);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(1);
  char buf[8] = {};
  // From position 1 of 5 only 4 bytes remain; the zeroed buffer supplies the terminator
  // EXPECT_STREQ needs.
  EXPECT_EQ(s.Read(buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(s.Read(buf, 1), 0u);  // at the end
  s.SetPosition(3);
  s.Write("LOWORLD", 7);  // overwrites and grows
  EXPECT_EQ(runtime::StreamToString(s), "helLOWORLD");
}

TYPED_TEST(StreamTest, WriteBeyondTheEndFillsTheGapWithZeros) {
  TypeParam s;
  s.Seek(3, runtime::SeekOrigin::End);
  s.Write("x", 1);
  // The explicit length keeps the leading zeros, at which a plain C string would end.
  EXPECT_EQ(runtime::StreamToString(s), std::string("\0\0\0x", 4));
  // The write left the position at 4, so this would reach -6.
  EXPECT_THROW(s.Seek(-10, runtime::SeekOrigin::Current), runtime::Exception);
}

TYPED_TEST(StreamTest, AssignReplacesTheWholeContentAndSetSizeClampsPosition) {
  TypeParam s;
  s.Write("a longer first message", 22);
  s.Assign("short", 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(runtime::StreamToString(s), "short");
  s.SetPosition(5);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(runtime::StreamToString(s), "sh");
}

TEST(Streams, AllByteValuesSurviveBothStreamsAndCopyFromStartsAtTheBeginning) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  runtime::TStringStream source(bytes);
  source.SetPosition(100);  // CopyFrom copies the whole content anyway
  runtime::TMemoryStream memory;
  EXPECT_EQ(memory.CopyFrom(source), 256);
  // Fatal, because memcmp below reads 256 bytes.
  ASSERT_EQ(memory.Size(), 256);
  EXPECT_EQ(std::memcmp(memory.Memory(), bytes.data(), 256), 0);
  EXPECT_EQ(runtime::StreamToString(memory), bytes);
}

}  // namespace
