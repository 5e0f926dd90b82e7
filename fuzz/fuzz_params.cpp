// The guard's reading of a parameter message (GetParams): any count the
// guard passes on (up to kMaxParamCount) with any data. For every input it
// gives exactly count entries (none for a count below one), and the
// entries joined with SEPARATOR give back the data up to its last
// SEPARATOR, with empty fields added where the data has fewer than count:
// no byte is lost or made up. A message that a start writes of its own
// parameters (GetFormattedParams) reads back as those parameters.
//
// Input: the count from the back (mostly small); the data from the front. Read again from the front, it is
// a list of parameters for the round trip.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "component/uniqueinstance.h"
#include "runtime/cmdline.h"

namespace {

using Params = std::vector<std::string>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "parameter message: %s\n", what);
  std::abort();
}

void CheckAnyMessage(std::int32_t count, std::string_view data) {
  const Params params = GetParams(count, data);
  if (count <= 0) {
    if (!params.empty()) Fail("entries for a count below one");
    return;
  }
  if (params.size() != static_cast<std::size_t>(count)) Fail("not count entries");
  const std::size_t last = data.rfind(SEPARATOR);
  const std::string_view fields = last == std::string_view::npos ? std::string_view() : data.substr(0, last + 1);
  const auto separators = static_cast<std::size_t>(std::count(fields.begin(), fields.end(), SEPARATOR));
  std::string joined;
  for (const std::string& p : params) joined += p + SEPARATOR;
  std::string expected(fields);
  if (separators < params.size()) expected.append(params.size() - separators, SEPARATOR);
  if (joined != expected) Fail("the entries do not give back the data");
}

// Parameters as a start has them: any bytes, SEPARATOR only in the last
// (one in an earlier parameter cannot be told from the separator; the
// guard keeps it whole only there).
void CheckRoundTrip(FuzzedDataProvider& input) {
  Params params;
  while (input.remaining_bytes() > 0 && params.size() < 64) params.push_back(input.ConsumeRandomLengthString(64));
  for (std::size_t i = 0; i + 1 < params.size(); ++i) std::erase(params[i], SEPARATOR);
  runtime::SetCommandLine("/usr/bin/demo", params);
  if (GetParams(static_cast<std::int32_t>(params.size()), GetFormattedParams()) != params)
    Fail("a start's own parameters do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckAnyMessage(uniqueinstance::kMaxParamCount, "a||b|c");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t kind = input.ConsumeIntegral<std::uint8_t>();
  // Mostly counts near the number of fields; else any count below a few
  // thousand (above that only the size of the list grows, which
  // LLVMFuzzerInitialize tries once at the limit).
  const std::int32_t count = kind < 0xe0 ? input.ConsumeIntegralInRange<std::int32_t>(-2, 40)
                                         : input.ConsumeIntegralInRange<std::int32_t>(INT32_MIN, 4096);
  CheckAnyMessage(count, input.ConsumeRemainingBytesAsString());

  FuzzedDataProvider again(data, size);
  CheckRoundTrip(again);
  return 0;
}
