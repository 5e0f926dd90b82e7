// The largest message data, and the largest reply, that the channel
// carries, on every transport: 16 MiB, far more than any command line,
// environment or reply of a program needs. A sender refuses a larger
// message at once (EIPCTooLarge); a server drops one announced larger
// without reading it. The bound keeps what one peer can make a server hold
// to what it is worth, and a transfer of that size short on every machine.
#pragma once

#include <cstdint>

namespace channel {

inline constexpr std::uint32_t kMaxMessageSize = 16u * 1024 * 1024;

}  // namespace channel
