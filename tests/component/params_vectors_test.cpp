// The parameter message's test vectors (tests/vectors/parameters.txt;
// docs/protocol.md, "Test vectors") against the code that reads and writes
// it: the guard's (guard/parammessage.h), which the first instance uses,
// and the component's names for it. Each accepted case reads as its
// parameters (or activation text), and, unless it is decode-only, its
// parameters write its bytes and type; each rejected one is dropped. The
// instance's choice by type is the one guard/guard.cpp makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "component/uniqueinstance.h"
#include "guard/parammessage.h"
#include "guard/request.h"
#include "runtime/cmdline.h"
#include "tests/common/text.h"
#include "tests/common/vectors.h"

namespace {

using testing_support::OneString;
using testing_support::VectorCase;
using testing_support::VectorError;
using testing_support::VectorLine;
using Params = std::vector<std::string>;

std::int32_t TypeOf(const VectorCase& c) {
  std::vector<const VectorLine*> lines = c.All("type");
  if (lines.size() != 1) throw VectorError("case " + c.name + ": one type line expected");
  return testing_support::Int32(lines[0]->rest);
}

// What the first instance makes of a message of type and data, as
// guard/guard.cpp decides it (the request message, type -4, is
// request.txt's): parameters, an activation text, or nothing (dropped).
struct Taken {
  bool dropped = true;
  Params parameters;
  std::string activation;
};
Taken Take(std::int32_t type, const std::string& data) {
  Taken taken;
  if (type == uniqueinstance::kStartupIdMessage || type == uniqueinstance::kActivationTokenMessage) {
    if (uniqueinstance::IsActivationText(data)) taken = {false, {}, data};
  } else if (uniqueinstance::ParamCountCarried(type, data)) {
    taken = {false, uniqueinstance::ParseParams(type, data), {}};
  }
  return taken;
}

TEST(ParameterVectors, ReadAsTheirParametersAndWriteTheirBytes) {
  const std::string file = "parameters.txt";
  const std::set<std::string> known = {"type", "parameter", "decode-only", "startup-id", "activation-token", "reject"};
  int parameters = 0, activations = 0, rejected = 0, canonical = 0;
  for (const VectorCase& c : testing_support::ReadVectorFile(UI_SOURCE_DIR, file)) {
    SCOPED_TRACE(file + ":" + std::to_string(c.number) + ": case " + c.name);
    try {
      testing_support::CheckKeys(c, known);
      const std::int32_t type = TypeOf(c);
      ASSERT_NE(type, uniqueinstance::kRequestMessage) << "request.txt has the request message";
      const Taken taken = Take(type, c.bytes);
      if (c.Has("reject")) {
        ++rejected;
        if (c.lines.size() != 2) throw VectorError("case " + c.name + ": a reject has its type and nothing else");
        EXPECT_TRUE(taken.dropped) << "the instance takes a message the case rejects";
        continue;
      }
      ASSERT_FALSE(taken.dropped) << "the instance drops a message the case accepts";
      const std::vector<const VectorLine*> startupId = c.All("startup-id"), token = c.All("activation-token");
      if (!startupId.empty() || !token.empty()) {
        ++activations;
        const bool isStartupId = !startupId.empty();
        if (startupId.size() + token.size() != 1 || c.lines.size() != 2)
          throw VectorError("case " + c.name + ": one activation text, and nothing but the type");
        EXPECT_EQ(type, isStartupId ? uniqueinstance::kStartupIdMessage : uniqueinstance::kActivationTokenMessage);
        // The text is the data, as it is.
        EXPECT_EQ(taken.activation, OneString(isStartupId ? *startupId[0] : *token[0]));
        continue;
      }
      ++parameters;
      Params expected;
      for (const VectorLine* line : c.All("parameter")) expected.push_back(OneString(*line));
      EXPECT_EQ(taken.parameters, expected) << "the bytes read as other parameters";
      EXPECT_EQ(GetParams(type, c.bytes), expected) << "the component reads them otherwise";
      const std::string written = uniqueinstance::FormatParams(expected);
      const bool same = written == c.bytes && static_cast<std::size_t>(type) == expected.size();
      if (c.Has("decode-only")) {
        EXPECT_FALSE(same) << "a decode-only case whose parameters write its bytes";
        continue;
      }
      ++canonical;
      EXPECT_EQ(testing_support::HexEncode(written), testing_support::HexEncode(c.bytes))
          << "the parameters write other bytes";
      EXPECT_EQ(static_cast<std::size_t>(type), expected.size()) << "the type is the number of parameters";
      // As a start of the component writes its own command line.
      runtime::SetCommandLine("/usr/bin/demo", expected);
      EXPECT_EQ(GetFormattedParams(), c.bytes);
    } catch (const VectorError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(parameters, 10);
  EXPECT_GE(canonical, 5);
  EXPECT_GE(activations, 2);
  EXPECT_GE(rejected, 5);
}

}  // namespace
