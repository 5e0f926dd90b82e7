// The parameter message: what every start sent before the request message
// existed, and what an instance that knows only it still takes: the type
// is the number of arguments, the data every argument followed by
// kParamSeparator. The activation messages go before it. The full account,
// and the test vectors: docs/protocol.md, "The parameter message" and "The
// activation messages".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uniqueinstance {

inline constexpr char kParamSeparator = '|';
// More arguments than any command line can hold: a message that announces
// more is dropped unread (ParamCountCarried).
inline constexpr std::int32_t kMaxParamCount = 1 << 20;
// How many more fields a count may announce than the data carries: one
// that claims more comes from no sender, and would cost an instance far
// more than it sent (ParamCountCarried).
inline constexpr std::int32_t kMaxMissingFields = 64;
inline constexpr std::int32_t kStartupIdMessage = -2;
inline constexpr std::int32_t kActivationTokenMessage = -3;
// Longer than any id or token a launcher makes.
inline constexpr std::size_t kMaxActivationText = 4096;

// The parameter message data of arguments.
std::string FormatParams(const std::vector<std::string>& arguments);

// Splits parameter message data into exactly count entries (none for a
// negative count): missing fields empty, text after the last separator
// dropped, surplus fields joined back onto the last entry.
std::vector<std::string> ParseParams(std::int32_t count, std::string_view data);

// Whether data carries enough of a parameter message of count entries to be
// read as one: count is not negative and at most kMaxMissingFields more
// than the fields (separators) in data.
bool ParamCountCarried(std::int32_t count, std::string_view data);

// Whether text can be a startup id or an activation token: non-empty,
// bounded, printable ASCII without spaces. Anything else comes from no
// launcher and is not kept.
bool IsActivationText(std::string_view text);

}  // namespace uniqueinstance
