// The largest message data, and the largest reply, that the channel
// carries: far more than any command line, environment or reply of a
// program needs. A sender refuses a larger message at once (EIPCTooLarge);
// a server drops one announced larger without reading it. The bound keeps
// what one peer can make a server hold to what it is worth, and a transfer
// of that size short on every machine.
//
// Unix transport: 16 MiB. Message-window transport: 1 MiB. A Windows
// command line holds at most 32 KiB, and under Wine a WM_COPYDATA of about
// 2 MiB already brings down both the sender and the receiver.
#pragma once

#include <cstdint>

namespace channel {

#if defined(_WIN32)
inline constexpr std::uint32_t kMaxMessageSize = 1u * 1024 * 1024;
#else
inline constexpr std::uint32_t kMaxMessageSize = 16u * 1024 * 1024;
#endif

}  // namespace channel
