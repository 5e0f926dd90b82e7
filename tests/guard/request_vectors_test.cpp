// The request and reply test vectors (tests/vectors/request.txt and
// reply.txt; docs/protocol.md, "Test vectors") against the guard's own
// code: the bytes of every accepted case decode to its values, and its
// values encode to its bytes; the bytes of every rejected case fail, for
// its reason. A program in another language checks itself against the
// same files.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "guard/request.h"
#include "tests/common/text.h"
#include "tests/common/vectors.h"

namespace {

using testing_support::HexEncode;
using testing_support::OneString;
using testing_support::Tokens;
using testing_support::VectorCase;
using testing_support::VectorError;
using testing_support::VectorLine;
using uniqueinstance::Reply;
using uniqueinstance::Request;

// A case named empty with number 12 in reply.txt gives "reply.txt:12: case empty". SCOPED_TRACE
// attaches this to each failure raised while that case is being checked.
std::string Where(const std::string& file, const VectorCase& c) {
  return file + ":" + std::to_string(c.number) + ": case " + c.name;
}

// The one line of key in the case, which must have exactly one.
const VectorLine& Only(const VectorCase& c, const std::string& key) {
  // The local vector holds pointers, not lines, so the reference returned below stays good after
  // the vector is gone, for as long as the line it points to lives.
  std::vector<const VectorLine*> lines = c.All(key);
  // No line at all throws just as two lines do, so a value left out of a case cannot pass as an
  // empty one.
  if (lines.size() != 1) throw VectorError("case " + c.name + ": one \"" + key + "\" line expected");
  return *lines[0];
}

// The values of an accepted request case.
Request RequestOf(const VectorCase& c) {
  // Arguments and environment entries may be absent or repeated and keep the order of the file;
  // the four other values go through Only and must each stand there once.
  Request r;
  for (const VectorLine* line : c.All("argument")) r.arguments.push_back(OneString(*line));
  r.workingDirectory = OneString(Only(c, "directory"));
  for (const VectorLine* line : c.All("environment")) {
    // The line must hold two quoted tokens and nothing more: "HOME" "/root" is accepted, while a
    // bare HOME or a third token throws.
    std::vector<testing_support::VectorToken> pair = Tokens(line->rest);
    if (pair.size() != 2 || !pair[0].quoted || !pair[1].quoted)
      throw VectorError("case " + c.name + ": environment \"NAME\" \"VALUE\" expected");
    r.environment.emplace_back(pair[0].value, pair[1].value);
  }
  r.startupId = OneString(Only(c, "startup-id"));
  r.activationToken = OneString(Only(c, "activation-token"));
  r.applicationData = OneString(Only(c, "application-data"));
  return r;
}

Reply ReplyOf(const VectorCase& c) {
  // The number is read as 64 bits so that the range check can see it whole. 2147483648 is refused
  // here; narrowed first, it would turn into -2147483648 and be compared as if the file had said
  // so.
  const std::int64_t status = testing_support::Integer(Only(c, "status").rest);
  if (status < std::numeric_limits<std::int32_t>::min() || status > std::numeric_limits<std::int32_t>::max())
    throw VectorError("case " + c.name + ": a status outside 32 bits");
  return Reply{static_cast<std::int32_t>(status), OneString(Only(c, "text"))};
}

// A case is a reject (and nothing else) or has values.
bool IsReject(const VectorCase& c, const std::set<std::string>& valueKeys) {
  // Without a reject line the case counts as accepted, and a missing value then comes to light in
  // RequestOf or ReplyOf, through Only.
  if (!c.Has("reject")) return false;
  // A true result means that there is precisely one reject line, so the tests can dereference
  // Find("reject") without a check.
  if (c.All("reject").size() != 1) throw VectorError("case " + c.name + ": one reject line");
  for (const VectorLine& line : c.lines)
    if (valueKeys.count(line.key)) throw VectorError("case " + c.name + ": a reject with values");
  return true;
}

TEST(RequestVectors, DecodeToTheirValuesAndEncodeToTheirBytes) {
  const std::string file = "request.txt";
  const std::set<std::string> valueKeys = {"argument",   "directory",        "environment",
                                           "startup-id", "activation-token", "application-data"};
  // CheckKeys gets the larger set and IsReject the smaller. With reject among valueKeys, IsReject
  // would throw for each reject case, taking its own reject line for a value.
  std::set<std::string> known = valueKeys;
  known.insert("reject");
  int accepted = 0, rejected = 0;
  for (const VectorCase& c : testing_support::ReadVectorFile(UI_SOURCE_DIR, file)) {
    SCOPED_TRACE(Where(file, c));
    // The try stands inside the loop so that a malformed case is reported and the next one still
    // runs. An exception from ReadVectorFile itself is not caught here and fails the test as a
    // whole.
    try {
      testing_support::CheckKeys(c, known);
      Request decoded;
      std::string error;
      if (IsReject(c, valueKeys)) {
        ++rejected;
        EXPECT_FALSE(uniqueinstance::DecodeRequest(c.bytes, decoded, error)) << "decoded bytes the case rejects";
        // The case's text has to occur somewhere in the error, so a vector can give the telling
        // part of a reason rather than the full message.
        EXPECT_NE(error.find(c.Find("reject")->rest), std::string::npos)
            << "the reason \"" << error << "\" is not the case's: " << c.Find("reject")->rest;
        continue;
      }
      ++accepted;
      const Request expected = RequestOf(c);
      // ASSERT leaves the test function at once: after a failed decode there is nothing to
      // compare, and neither the later cases nor the counts at the end are checked.
      ASSERT_TRUE(uniqueinstance::DecodeRequest(c.bytes, decoded, error)) << error;
      EXPECT_TRUE(decoded == expected) << "the bytes decode to other values";
      // Encodes the values read from the file, not the decoded ones. In a plain round trip, a
      // mistake shared by encoder and decoder would cancel itself out.
      const std::string encoded = uniqueinstance::EncodeRequest(expected);
      // Compared as hex so that a failure prints readable text even where the bytes hold zeros or
      // control characters.
      EXPECT_EQ(HexEncode(encoded), HexEncode(c.bytes)) << "the values encode to other bytes";
      // The size function has to agree with the length of the vector's bytes, not just with what
      // the encoder produced.
      EXPECT_EQ(uniqueinstance::EncodedRequestSize(expected), c.bytes.size());
    } catch (const VectorError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // Minimum counts, because a vector file that yielded no cases would otherwise pass without
  // checking anything.
  EXPECT_GE(accepted, 5);
  EXPECT_GE(rejected, 10);
}

TEST(ReplyVectors, DecodeToTheirValuesAndEncodeToTheirBytes) {
  const std::string file = "reply.txt";
  const std::set<std::string> valueKeys = {"status", "text"};
  const std::set<std::string> known = {"status", "text", "reject"};
  int accepted = 0, rejected = 0;
  for (const VectorCase& c : testing_support::ReadVectorFile(UI_SOURCE_DIR, file)) {
    SCOPED_TRACE(Where(file, c));
    try {
      testing_support::CheckKeys(c, known);
      Reply decoded;
      std::string error;
      if (IsReject(c, valueKeys)) {
        ++rejected;
        EXPECT_FALSE(uniqueinstance::DecodeReply(c.bytes, decoded, error)) << "decoded bytes the case rejects";
        EXPECT_NE(error.find(c.Find("reject")->rest), std::string::npos)
            << "the reason \"" << error << "\" is not the case's: " << c.Find("reject")->rest;
        continue;
      }
      ++accepted;
      const Reply expected = ReplyOf(c);
      ASSERT_TRUE(uniqueinstance::DecodeReply(c.bytes, decoded, error)) << error;
      // The reply is compared field by field, so a failure shows which of the two differs; the
      // text goes through hex for the same reason as the bytes.
      EXPECT_EQ(decoded.status, expected.status);
      EXPECT_EQ(HexEncode(decoded.text), HexEncode(expected.text));
      EXPECT_EQ(HexEncode(uniqueinstance::EncodeReply(expected)), HexEncode(c.bytes))
          << "the values encode to other bytes";
    } catch (const VectorError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(accepted, 3);
  EXPECT_GE(rejected, 5);
}

// The reader itself: what the format allows, and what it refuses rather
// than reading a vector wrongly.
TEST(VectorFormat, ReadsItsLinesAndRefusesWhatIsNotOfTheFormat) {
  const std::vector<VectorCase> cases = testing_support::ParseVectors(
      "# a comment\n"
      "case one\n"
      "bytes 01 0203  # a field\n"
      "bytes\n"
      "bytes 04\n"
      "text \"a#b\\x00\\x7c\"  # not the string's\n"
      "\n"
      "case two\n"
      "reject why it fails\n");
  ASSERT_EQ(cases.size(), 2u);
  // The bytes lines of a case are joined in order: "01 0203", then an empty line that adds
  // nothing, then "04".
  EXPECT_EQ(HexEncode(cases[0].bytes), "01020304");
  // The length 5 is needed because the literal holds a zero byte; without it the expected string
  // would end after "a#b". The # inside the quotes is text, and \x7c is the bar.
  EXPECT_EQ(OneString(*cases[0].Find("text")), std::string("a#b\0|", 5));
  EXPECT_EQ(cases[1].Find("reject")->rest, "why it fails");
  // Case two has no bytes line, which is allowed and means empty input.
  EXPECT_TRUE(cases[1].bytes.empty());
  // In order: a line before the first case, a repeated case name, half a byte, a digit that is not
  // hex, an unclosed string, the escape \n, a case name of two words, and a line that starts with
  // a space.
  for (const char* bad : {"bytes 01\n", "case a\ncase a\n", "case a\nbytes 0\n", "case a\nbytes 0g\n",
                          "case a\ntext \"x\n", "case a\ntext \"\\n\"\n", "case a b\n", " case a\n"}) {
    EXPECT_THROW(testing_support::ParseVectors(bad), VectorError) << bad;
  }
  EXPECT_THROW(OneString(VectorLine{"text", "\"a\" \"b\"", 1}), VectorError);
  EXPECT_THROW(testing_support::Integer("12x"), VectorError);
  // The lowest 32-bit status must parse, since ReplyOf accepts it as the bottom of its range.
  EXPECT_EQ(testing_support::Integer("-2147483648"), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
