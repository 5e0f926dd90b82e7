// The parameter message: what every start sent before the request message
// existed, and what an instance that knows only it still takes.
//
//   type   the number of arguments
//   data   every argument followed by kParamSeparator ("a", "", "c" travel
//          as "a||c|", type 3); no count, no lengths, no escaping, so an
//          argument that holds the separator cannot travel whole.
//
// The activation messages go before it, each with one text its launcher
// gave the start to bring a window to the front: kStartupIdMessage (X11
// startup notification) and kActivationTokenMessage (Wayland
// xdg-activation). Their types are negative, so an instance that does not
// know them drops them as foreign and reads the parameter message as
// always.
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
// How many more fields a count may announce than the data carries. Every
// sender writes exactly count fields; a message with a few missing still
// reads, the missing ones empty. One that claims more (a count of a
// million with no data at all) comes from no sender, and would cost an
// instance far more than it sent: it is dropped (ParamCountCarried).
inline constexpr std::int32_t kMaxMissingFields = 64;
inline constexpr std::int32_t kStartupIdMessage = -2;
inline constexpr std::int32_t kActivationTokenMessage = -3;
// Longer than any id or token a launcher makes.
inline constexpr std::size_t kMaxActivationText = 4096;

// The parameter message data of arguments.
std::string FormatParams(const std::vector<std::string>& arguments);

// Splits parameter message data into exactly count entries. Fields run up to
// each separator; missing fields are empty, text after the last separator
// is not a field, and surplus fields (an argument that held a separator)
// are joined back onto the last entry with the separator, so that no
// character of them is lost. A negative count gives no entries.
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
