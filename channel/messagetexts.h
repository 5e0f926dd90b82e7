// The channel's localisable message texts: a key for each ("simpleipc.*"),
// its default English text, and a replacement a program may set (a
// translation). The endpoints and transports raise their errors with these
// texts (channel/simpleipc.h).
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view SErrServerNotActive = "simpleipc.serrservernotactive";
inline constexpr std::string_view SErrActive = "simpleipc.serractive";
inline constexpr std::string_view SErrInActive = "simpleipc.serrinactive";
inline constexpr std::string_view SErrFailedToRegisterWindowClass = "simpleipc.serrfailedtoregisterwindowclass";
inline constexpr std::string_view SErrFailedToCreateWindow = "simpleipc.serrfailedtocreatewindow";
inline constexpr std::string_view SErrMessageTooLarge = "simpleipc.serrmessagetoolarge";
inline constexpr std::string_view SErrServerNotResponding = "simpleipc.serrservernotresponding";
inline constexpr std::string_view SErrServerGone = "simpleipc.serrservergone";
inline constexpr std::string_view SErrReplyLost = "simpleipc.serrreplylost";
inline constexpr std::string_view SErrNotAnswered = "simpleipc.serrnotanswered";
inline constexpr std::string_view SErrEndedBeforeAnswer = "simpleipc.serrendedbeforeanswer";
inline constexpr std::string_view SErrMayHaveTaken = "simpleipc.serrmayhavetaken";
inline constexpr std::string_view SErrRefusedByRights = "simpleipc.serrrefusedbyrights";

// The current text of a message key. Raises runtime::Exception for a key the
// unit does not have.
std::string LoadResString(std::string_view key);
// Replaces the text of a message key (a translation); raises runtime::Exception
// for a key the unit does not have, leaving every text as it was.
void SetResourceString(std::string_view key, std::string text);
// Puts every text back to its default.
void ResetResourceStrings();
