// The text side of X11 startup notification: what a launcher's startup id
// says about the user's action, and the message that tells the launcher and
// the window manager that the start it announced is complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uniqueinstance::qt {

// The server time a launcher wrote into a startup id as its "_TIME<n>"
// suffix: the time of the user's action that started the program. Nothing
// when the id carries none (or a zero, which is no time).
std::optional<std::uint32_t> StartupIdTime(std::string_view id);

// The message that ends the startup sequence id ("remove: ID=..."), with
// the id quoted where it has to be.
std::string StartupRemoveMessage(std::string_view id);

}  // namespace uniqueinstance::qt
