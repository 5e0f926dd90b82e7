/*
 * Converts between UTF-8 and a code page by way of UTF-16. The platform pair uses the process's
 * code page, the peer pair the system's, asked for on each call.
 */
#include "runtime/platformtext.h"

#include "runtime/widetext_win32.h"

namespace runtime {

namespace {

constexpr unsigned kUtf8 = 65001;

std::string Utf8From(unsigned codePage, std::string_view text) {
  // Already UTF-8: the bytes are copied unchecked, with no trip through UTF-16.
  if (codePage == kUtf8) return std::string(text);
  return Utf8FromWide(WideFromCodePage(codePage, text));
}

std::string Utf8To(unsigned codePage, std::string_view text) {
  if (codePage == kUtf8) return std::string(text);
  return CodePageFromWide(codePage, WideFromUtf8(text));
}

}  // namespace

std::string Utf8FromPlatformText(std::string_view text) { return Utf8From(ProcessCodePage(), text); }
std::string PlatformTextFromUtf8(std::string_view text) { return Utf8To(ProcessCodePage(), text); }
std::string Utf8FromPeerText(std::string_view text) { return Utf8From(SystemCodePage(), text); }
std::string PeerTextFromUtf8(std::string_view text) { return Utf8To(SystemCodePage(), text); }

}  // namespace runtime
