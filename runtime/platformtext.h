// 8-bit text as the platform has it, and UTF-8. On Unix both are the same
// bytes. On Windows a program's 8-bit text is in the process code page
// (UTF-8 under a manifest that asks for it), and a peer that knows only
// 8-bit text, an older program without such a manifest, has the system's.
// Private to the libraries.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// The process's own 8-bit text (its command line, its window texts).
std::string Utf8FromPlatformText(std::string_view text);
std::string PlatformTextFromUtf8(std::string_view text);

// The 8-bit text of a peer that speaks no UTF-8.
std::string Utf8FromPeerText(std::string_view text);
std::string PeerTextFromUtf8(std::string_view text);

}  // namespace runtime
