// printf-like formatting over typed arguments: %s takes a string, %d and %u
// integers, %% is a percent sign. A mismatch is an error, not a crash.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace runtime {

using FormatArg = std::variant<std::int64_t, std::uint64_t, std::string_view>;

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args);

namespace detail {
template <class T>
FormatArg ToFormatArg(const T& value) {
  if constexpr (std::is_same_v<T, bool>)
    return static_cast<std::int64_t>(value);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return static_cast<std::int64_t>(value);
  else if constexpr (std::is_integral_v<T>)
    return static_cast<std::uint64_t>(value);
  else
    return std::string_view(value);
}
}  // namespace detail

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, {detail::ToFormatArg(args)...});
}

}  // namespace runtime
