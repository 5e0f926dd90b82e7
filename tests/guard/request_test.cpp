// The request message and its reply: every request and reply reads back as
// written, the bytes are the ones the format lays down, and data that is
// not of the format fails with a reason naming the field, without making
// room for more than the data holds.
#include "guard/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/guard/allocations.h"

// How a failing check shows a request: its size, not its bytes.
namespace uniqueinstance {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in Request's own
// namespace and not in the unnamed one below.
void PrintTo(const Request& r, std::ostream* out) {
  *out << "{" << r.arguments.size() << " arguments, " << r.environment.size() << " variables}";
}
}  // namespace uniqueinstance

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing::ThrowsMessage;
using testing_support::AllocationWatch;
using uniqueinstance::DecodeReply;
using uniqueinstance::DecodeRequest;
using uniqueinstance::EncodeReply;
using uniqueinstance::EncodeRequest;
using uniqueinstance::Reply;
using uniqueinstance::Request;
using namespace std::string_literals;

// The wire written out by hand, apart from the encoder: a 32-bit
// little-endian integer, a string with its length.
std::string U32(std::uint32_t value) {
  std::string bytes;
  // Takes the low byte first: 258 is 0x102 and becomes 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}
// The length counts bytes and leaves itself out: Str("id") is 02 00 00 00 and then the two
// letters, and Str("") is four zero bytes.
std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }
const std::string kV1 = "\x01";

std::string AllBytes() {
  std::string bytes;
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end. The first byte is NUL, so code that treats the text as a C string loses all of it.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone would repeat every 256 bytes. The second term shifts each stretch of 251 by one,
  // so bytes that lie 256 apart differ and a block copied from the wrong place shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

Request Full() {
  Request r;
  // An argument with a bar in it, an empty argument and, further down, an empty variable value:
  // each would be lost or split by a format that joined its parts with separators.
  r.arguments = {"--open", "a|b", "", "x y"};
  r.workingDirectory = "/home/user/work dir";
  r.environment = {{"PATH", "/usr/bin:/bin"}, {"EMPTY", ""}, {"LANG", "de_DE.UTF-8"}};
  r.startupId = "demo-1234-host-_TIME5678";
  r.activationToken = "token|with|bars";
  // The s suffix keeps all three bytes; as a plain literal the text would end at its leading NUL
  // and be empty.
  r.applicationData = "\x00\x01\xff"s;
  return r;
}

// What a decode writes over: it must replace all of it.
Request Sentinel() {
  Request r;
  // Every field holds something, so one that a decode skips or only appends to shows up. The
  // failure tests compare with a fresh copy as well, to see that a failed decode touched nothing.
  r.arguments = {"left", "over"};
  r.workingDirectory = "/stale";
  r.environment = {{"STALE", "1"}};
  r.startupId = r.activationToken = r.applicationData = "stale";
  return r;
}

// ---- round trips

struct RoundTrip {
  // Becomes part of the test's name, so it must be unique within its list and made of characters
  // GoogleTest allows there.
  const char* name;
  Request request;
};

// Without this GoogleTest would print the raw bytes of the object as the parameter's value.
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class RequestRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(RequestRoundTrip, ReadsBackAsWritten) {
  const Request& request = GetParam().request;
  const std::string data = EncodeRequest(request);
  Request decoded = Sentinel();
  std::string error;
  ASSERT_TRUE(DecodeRequest(data, decoded, error)) << error;
  EXPECT_EQ(decoded, request);
  // Encoding the result again checks it by a second way, one that does not rest on Request's own
  // comparison.
  EXPECT_EQ(EncodeRequest(decoded), data);
  EXPECT_EQ(uniqueinstance::EncodedRequestSize(request), data.size()) << "the size told without the data";
}

Request WithArguments(std::vector<std::string> arguments) {
  Request r;
  r.arguments = std::move(arguments);
  return r;
}

Request EveryFieldAllBytes() {
  Request r;
  r.arguments = {"\0"s, "a\0b\0"s, AllBytes()};
  r.workingDirectory = AllBytes();
  // The name cannot take AllBytes() as the value does: that holds "=", which the encoder refuses
  // in a name.
  r.environment = {{"N\x01\xff", AllBytes()}};
  r.startupId = AllBytes();
  r.activationToken = "\0"s;
  // 512 bytes, so the length no longer fits in one byte: it is written 00 02 00 00.
  r.applicationData = AllBytes() + AllBytes();
  return r;
}

Request EnvironmentWithEmptyValue() {
  Request r;
  // Empty values stand first and last, where a decoder that took one for a missing variable or for
  // the end of the list would come out with fewer than three.
  r.environment = {{"EMPTY", ""}, {"SET", "1"}, {"ALSO_EMPTY", ""}};
  return r;
}

// NothingSet and OneEmptyArgument must stay apart: the first has an argument count of 0, the
// second a count of 1 followed by a zero length. The long argument is 1048576 bytes, so its length
// reaches the third byte (00 00 10 00), and the "after" behind it shows that reading goes on at
// the right place.
const RoundTrip kRoundTrips[] = {
    {"NothingSet", Request{}},
    {"ArgumentsHoldingTheSeparator", WithArguments({"a|b", "|", "c"})},
    {"EmptyArguments", WithArguments({"", "", ""})},
    {"OneEmptyArgument", WithArguments({""})},
    {"NulAndEveryByteValue", EveryFieldAllBytes()},
    {"LongArgument", WithArguments({"short", Pattern(1 << 20), "after"})},
    {"EnvironmentWithEmptyValue", EnvironmentWithEmptyValue()},
    {"EveryFieldSet", Full()},
};

INSTANTIATE_TEST_SUITE_P(Cases, RequestRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyRoundTrip, ReadsBackAsWrittenWhateverTheStatus) {
  // 255 and -256 catch a status narrowed to one byte: ff 00 00 00 would come back as -1 if read as
  // a signed byte, and 00 ff ff ff would come back as 0. The two limits need all 32 bits.
  const std::int32_t statuses[] = {0, 1, -1, 2, -2, 255, -256, INT32_MIN, INT32_MAX};
  for (std::int32_t status : statuses) {
    for (const std::string& text : {""s, "done\n"s, AllBytes()}) {
      SCOPED_TRACE("status " + std::to_string(status) + ", " + std::to_string(text.size()) + " bytes of text");
      const Reply reply{status, text};
      const std::string data = EncodeReply(reply);
      // 77 is not among the statuses, so a decode that leaves the status unwritten cannot pass by
      // chance.
      Reply decoded{77, "stale"};
      std::string error;
      ASSERT_TRUE(DecodeReply(data, decoded, error)) << error;
      EXPECT_EQ(decoded.status, status);
      EXPECT_EQ(decoded.text, text);
      EXPECT_EQ(EncodeReply(decoded), data);
    }
  }
}

// ---- the bytes on the wire

TEST(RequestWire, IsExactlyTheFormatsBytes) {
  // The number is written out so that a change to the constant fails here instead of passing along
  // with it.
  EXPECT_EQ(uniqueinstance::kRequestMessage, -4);
  Request r;
  r.arguments = {"a|b", "", std::string(258, 'x')};  // a length over one byte shows the byte order
  r.workingDirectory = "/w";
  r.environment = {{"K", "v"}, {"E", ""}};
  r.startupId = "s";
  r.activationToken = "t\0"s;
  r.applicationData = "";
  // Field by field: each length (octal escapes, low byte first), then its
  // bytes.
  const std::string pieces[] = {
      "\1"s,                                // version
      "\3\0\0\0"s,                          // 3 arguments
      "\3\0\0\0a|b"s,                       // argument 1
      "\0\0\0\0"s,                          // argument 2, empty
      "\2\1\0\0"s + std::string(258, 'x'),  // argument 3, 258 bytes
      "\2\0\0\0/w"s,                        // working directory
      "\2\0\0\0"s,                          // 2 variables
      "\1\0\0\0K\1\0\0\0v"s,                // K=v
      "\1\0\0\0E\0\0\0\0"s,                 // E=
      "\1\0\0\0s"s,                         // startup id
      "\2\0\0\0t\0"s,                       // activation token
      "\0\0\0\0"s,                          // application data, empty
  };
  std::string wire;
  // The bytes are compared in both directions below. An encoder and a decoder that share the same
  // mistake would still pass the round trips, but not a comparison with bytes written by hand.
  for (const std::string& piece : pieces) wire += piece;
  EXPECT_EQ(EncodeRequest(r), wire);
  Request decoded;
  std::string error;
  ASSERT_TRUE(DecodeRequest(wire, decoded, error)) << error;
  EXPECT_EQ(decoded, r);
}

TEST(ReplyWire, IsExactlyTheFormatsBytes) {
  // Version, status (low byte first), the text's length, the text.
  EXPECT_EQ(EncodeReply({-2, "hi"}), "\1\xfe\xff\xff\xff\2\0\0\0hi"s);
  // Four different bytes, so any wrong order shows; the 0x04 at the low end goes first.
  EXPECT_EQ(EncodeReply({0x01020304, ""}), "\1\4\3\2\1\0\0\0\0"s);
  Reply decoded;
  std::string error;
  ASSERT_TRUE(DecodeReply("\1\xfe\xff\xff\xff\2\0\0\0hi"s, decoded, error)) << error;
  EXPECT_EQ(decoded, (Reply{-2, "hi"}));
}

// ---- data not of the format

struct Malformed {
  const char* name;
  // A std::string and not a C string, because most of the cases contain NUL bytes.
  std::string data;
  const char* reason;
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

// Bounds that a decoder sizing anything by a count or length it has not
// checked against the data misses by far: a vector of strings takes some
// 32 bytes for each 4 of data, a list of variables 64 for each 8.
constexpr std::size_t kLargestPerByte = 16;
// Room for small allocations such as the error text, which matter when the data is short. For 8
// bytes of data the bound is 16 * 8 + 1024 = 1152 bytes, while making room for a claimed million
// arguments of 32 bytes each would take about 32 million. Sizing by a count that was checked needs
// some 8 bytes for each byte of data, half of what the factor allows.
constexpr std::size_t kLargestSlack = 1024;

// Decodes data that must fail: the output stays as it was, nothing is
// sized beyond the data, and the reason names the message. Gives the reason.
std::string ExpectRequestFails(const std::string& data) {
  Request out = Sentinel();
  std::string error;
  // Stands between the test's own setup and the decode, and is read straight after it, so that the
  // strings built by the later checks do not enter the figure.
  AllocationWatch watch;
  EXPECT_FALSE(DecodeRequest(data, out, error));
  EXPECT_LE(watch.Largest(), kLargestPerByte * data.size() + kLargestSlack);
  EXPECT_THAT(error, StartsWith("request: "));
  EXPECT_EQ(out, Sentinel()) << "a failed decode changed its output";
  return error;
}

class RequestMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(RequestMalformed, FailsWithItsReason) {
  EXPECT_THAT(ExpectRequestFails(GetParam().data), HasSubstr(GetParam().reason));
}

// A request up to its environment, with no arguments and an empty working
// directory.
const std::string kUpToEnvironment = kV1 + U32(0) + Str("");
// From after the environment to the end.
const std::string kTail = Str("id") + Str("token") + Str("data");

// Must stay below kV1, kUpToEnvironment and kTail: globals of one file are initialized in the
// order of their definitions, and these cases are built from them. The count cases sit on both
// sides of a limit. An argument takes at least its 4-byte length, so 12 bytes can hold 3 but not
// 4; a variable takes two lengths, so 15 bytes cannot hold 2 but 16 can. Where the count just
// fits, decoding goes on and fails at a later field, which shows that the limit is not too strict.
const Malformed kRequestCases[] = {
    {"Empty", "", "request: no data, not even the format version"},
    {"VersionZero", "\x00"s + EncodeRequest(Full()).substr(1), "request: format version 0, expected 1"},
    {"VersionTwo", "\x02" + EncodeRequest(Full()).substr(1), "request: format version 2, expected 1"},
    {"VersionAlone", kV1, "request: argument count is cut short (4 bytes needed, 0 bytes left)"},
    {"HugeArgumentCountFewBytes", kV1 + U32(0xFFFFFFFF) + "abc",
     "request: argument count 4294967295 is more than the 3 bytes left can hold"},
    {"MillionArgumentsFewBytes", kV1 + U32(1 << 20) + "abc",
     "request: argument count 1048576 is more than the 3 bytes left can hold"},
    {"ArgumentCountOneOverWhatFits", kV1 + U32(4) + U32(0) + U32(0) + U32(0),
     "request: argument count 4 is more than the 12 bytes left can hold"},
    {"ArgumentCountThatJustFits", kV1 + U32(3) + U32(0) + U32(0) + U32(0),
     "request: working directory is cut short (its length: 4 bytes needed, 0 bytes left)"},
    {"ArgumentLongerThanTheData", kV1 + U32(2) + Str("a") + U32(10) + "abcd",
     "request: argument 2 is cut short (10 bytes announced, 4 bytes left)"},
    {"ArgumentLengthCutShort", kV1 + U32(2) + Str("abcdef") + "\x01\x00"s,
     "request: argument 2 is cut short (its length: 4 bytes needed, 2 bytes left)"},
    {"WorkingDirectoryCutShort", kV1 + U32(0) + U32(100) + "/home",
     "request: working directory is cut short (100 bytes announced, 5 bytes left)"},
    {"HugeEnvironmentCount", kUpToEnvironment + U32(0xFFFFFFFF) + U32(0) + U32(0) + U32(0),
     "request: environment count 4294967295 is more than the 12 bytes left can hold"},
    {"EnvironmentCountNeedsEightBytesAVariable", kUpToEnvironment + U32(2) + std::string(15, '\0'),
     "request: environment count 2 is more than the 15 bytes left can hold"},
    {"EnvironmentCountThatJustFits", kUpToEnvironment + U32(2) + std::string(16, '\0'),
     "request: environment variable 1 has an empty name"},
    {"EnvironmentNameCutShort", kUpToEnvironment + U32(1) + U32(9) + "ABCD",
     "request: environment variable 1 name is cut short (9 bytes announced, 4 bytes left)"},
    {"EnvironmentValueCutShort", kUpToEnvironment + U32(1) + Str("K") + U32(5) + "ab",
     "request: environment variable 1 value is cut short (5 bytes announced, 2 bytes left)"},
    {"EmptyEnvironmentName", kUpToEnvironment + U32(2) + Str("A") + Str("1") + Str("") + Str("2") + kTail,
     "request: environment variable 2 has an empty name"},
    {"EqualsInEnvironmentName", kUpToEnvironment + U32(1) + Str("A=B") + Str("C") + kTail,
     "request: environment variable 1 has \"=\" in its name"},
    {"EqualsStartingEnvironmentName", kUpToEnvironment + U32(1) + Str("=C:") + Str("C:\\") + kTail,
     "request: environment variable 1 has \"=\" in its name"},
    {"DuplicateEnvironmentName",
     kUpToEnvironment + U32(3) + Str("A") + Str("1") + Str("B") + Str("2") + Str("A") + Str("3") + kTail,
     "request: environment variable 3 has the name of variable 1"},
    {"StartupIdCutShort", kUpToEnvironment + U32(0) + U32(3) + "id",
     "request: startup id is cut short (3 bytes announced, 2 bytes left)"},
    {"ActivationTokenMissing", kUpToEnvironment + U32(0) + Str("id"),
     "request: activation token is cut short (its length: 4 bytes needed, 0 bytes left)"},
    {"ApplicationDataCutShort", kUpToEnvironment + U32(0) + Str("id") + Str("token") + U32(0xFFFFFFFF) + "data",
     "request: application data is cut short (4294967295 bytes announced, 4 bytes left)"},
    {"OneByteAfterTheEnd", EncodeRequest(Full()) + "\0"s, "request: 1 byte after the application data"},
    {"BytesAfterTheEnd", EncodeRequest(Request{}) + "xyz", "request: 3 bytes after the application data"},
};

// The prefix registers these as Cases/RequestMalformed, so they do not clash with the plain TEST
// below that uses the same suite name.
INSTANTIATE_TEST_SUITE_P(Cases, RequestMalformed, testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every field of a request, cut anywhere: the decoder notices.
TEST(RequestMalformed, EveryStrictPrefixOfARequestFails) {
  // The empty request counts too: its version byte and six 4-byte counts and lengths make 25
  // bytes, each of which must be missed when cut off.
  for (const Request& request : {Full(), EveryFieldAllBytes(), Request{}}) {
    const std::string data = EncodeRequest(request);
    // Stops one short of the full size, since the whole data is valid and would decode.
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
      SCOPED_TRACE("the first " + std::to_string(cut) + " of " + std::to_string(data.size()) + " bytes");
      const std::string error = ExpectRequestFails(data.substr(0, cut));
      if (cut == 0) {
        EXPECT_THAT(error, HasSubstr("no data"));
      } else {
        // Which reason comes depends on where the cut falls. Full() cut to 5 bytes still has its
        // count of 4 arguments but nothing behind it, so the count is refused; a cut inside a
        // length or a text is reported as cut short.
        EXPECT_THAT(error, testing::AnyOf(HasSubstr("cut short"), HasSubstr("left can hold")));
      }
    }
  }
}

class ReplyMalformed : public testing::TestWithParam<Malformed> {};

std::string ExpectReplyFails(const std::string& data) {
  // The status differs from those in the failing data, so a decoder that stored the status before
  // finding the text incomplete would be caught.
  Reply out{42, "stale"};
  std::string error;
  AllocationWatch watch;
  EXPECT_FALSE(DecodeReply(data, out, error));
  EXPECT_LE(watch.Largest(), kLargestPerByte * data.size() + kLargestSlack);
  EXPECT_THAT(error, StartsWith("reply: "));
  EXPECT_EQ(out, (Reply{42, "stale"})) << "a failed decode changed its output";
  return error;
}

TEST_P(ReplyMalformed, FailsWithItsReason) {
  EXPECT_THAT(ExpectReplyFails(GetParam().data), HasSubstr(GetParam().reason));
}

// TextHugeLength also catches a bounds check that adds in 32 bits. The text starts at byte 9, and
// 9 + 4294967295 wraps round to 8, which would seem to lie within the 11 bytes of data. The
// VersionTwo case swaps only the first byte of a valid reply, so nothing but the version can be
// the cause.
const Malformed kReplyCases[] = {
    {"Empty", "", "reply: no data, not even the format version"},
    {"VersionTwo", "\x02" + EncodeReply({0, "ok"}).substr(1), "reply: format version 2, expected 1"},
    {"StatusCutShort", "\x01\xff\xff", "reply: exit status is cut short (4 bytes needed, 2 bytes left)"},
    {"TextMissing", kV1 + U32(0), "reply: text is cut short (its length: 4 bytes needed, 0 bytes left)"},
    {"TextHugeLength", kV1 + U32(0) + U32(0xFFFFFFFF) + "ab",
     "reply: text is cut short (4294967295 bytes announced, 2 bytes left)"},
    {"ByteAfterTheEnd", EncodeReply({1, "x"}) + "\n", "reply: 1 byte after the text"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplyMalformed, testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyMalformed, EveryStrictPrefixOfAReplyFails) {
  // The first reply is 265 bytes long: 1 for the version, 4 for the status, 4 for the length and
  // 256 of text.
  for (const Reply& reply : {Reply{-3, AllBytes()}, Reply{}}) {
    const std::string data = EncodeReply(reply);
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
      SCOPED_TRACE("the first " + std::to_string(cut) + " of " + std::to_string(data.size()) + " bytes");
      // A reply has no counts, so unlike a request it has only one kind of reason for a cut after
      // the version byte.
      EXPECT_THAT(ExpectReplyFails(data.substr(0, cut)), HasSubstr(cut == 0 ? "no data" : "cut short"));
    }
  }
}

// The watch itself sees what the code under test asks for, so a bound
// above is no bound that holds for want of seeing.
TEST(AllocationWatch, SeesAnAllocation) {
  // Must exist before the block is allocated, or there would be nothing for it to see.
  AllocationWatch watch;
  std::vector<char> block(100000);
  // At least, not exactly: a library may ask for more than the elements need.
  EXPECT_GE(watch.Largest(), block.size());
}

// ---- what the encoder refuses

TEST(RequestEncoding, RefusesEnvironmentNamesTheFormatHasNoRoomFor) {
  // The reasons number the variables from 1, and for a repeated name they give both places: in the
  // last case the third variable has the name of the second.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* reason;
  } cases[] = {
      {"an empty name", {{"A", "1"}, {"", "x"}}, "request: environment variable 2 has an empty name"},
      {"a name with \"=\"", {{"A=B", "1"}}, "request: environment variable 1 has \"=\" in its name"},
      {"a name of \"=\" alone", {{"=", ""}}, "request: environment variable 1 has \"=\" in its name"},
      {"a name twice",
       {{"X", "1"}, {"Y", "2"}, {"Y", "3"}},
       "request: environment variable 3 has the name of variable 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = Full();
    // Only the environment is replaced in an otherwise valid request, so the refusal can have no
    // other cause.
    r.environment = c.environment;
    EXPECT_THAT([&] { EncodeRequest(r); }, ThrowsMessage<std::invalid_argument>(HasSubstr(c.reason)));
    // The size must be refused for the same reasons as the encoding, so that a caller is not given
    // a size for a request that cannot be written. The call sits in a lambda because ThrowsMessage
    // has to run it itself to catch the exception.
    EXPECT_THAT([&] { uniqueinstance::EncodedRequestSize(r); },
                ThrowsMessage<std::invalid_argument>(HasSubstr(c.reason)));
  }
}

}  // namespace
