/*
 * Copies the bytes in all four conversions; nothing is checked, so text that is not valid UTF-8
 * passes through unchanged.
 */
#include "runtime/platformtext.h"

namespace runtime {

std::string Utf8FromPlatformText(std::string_view text) { return std::string(text); }
std::string PlatformTextFromUtf8(std::string_view text) { return std::string(text); }
std::string Utf8FromPeerText(std::string_view text) { return std::string(text); }
std::string PeerTextFromUtf8(std::string_view text) { return std::string(text); }

}  // namespace runtime
