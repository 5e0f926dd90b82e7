/*
 * Builds the text in one pass over the format: plain characters are copied, and each specifier but
 * %% takes the next argument in order. Arguments left over at the end are ignored.
 */
#include "runtime/format.h"

#include "runtime/exception.h"

namespace runtime {

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Steps on to the specifier, so "50%" throws here while "50%%" gives "50%".
    if (++i == format.size()) throw Exception("Invalid format string: lone % at its end");
    char spec = format[i];
    if (spec == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) throw Exception(std::string("Missing argument for %") + spec);
    const FormatArg& arg = *next++;
    switch (spec) {
      case 's':
        if (auto* s = std::get_if<std::string_view>(&arg)) {
          out += *s;
          continue;
        }
        break;
      case 'd':
        if (auto* v = std::get_if<std::int64_t>(&arg)) {
          out += std::to_string(*v);
          continue;
        }
        break;
      case 'u':
        if (auto* v = std::get_if<std::uint64_t>(&arg)) {
          out += std::to_string(*v);
          continue;
        }
        // A plain int arrives as a signed value, so %u accepts 5 from it; -1 goes on to the
        // mismatch error.
        if (auto* v = std::get_if<std::int64_t>(&arg); v && *v >= 0) {
          out += std::to_string(*v);
          continue;
        }
        break;
      default:
        throw Exception(std::string("Invalid format specifier %") + spec);
    }
    // An unsigned value under %d, such as a size, leaves the switch and is printed here in full.
    if (spec == 'd') {
      if (auto* v = std::get_if<std::uint64_t>(&arg)) {
        out += std::to_string(*v);
        continue;
      }
    }
    throw Exception(std::string("Argument does not match %") + spec);
  }
  return out;
}

}  // namespace runtime
