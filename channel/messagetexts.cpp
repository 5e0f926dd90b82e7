/*
 * Keeps one table of message texts for the whole process, in which a replacement, once set, hides
 * the built-in English text until a reset drops it. Reading and setting share one lookup by key,
 * which throws when no entry matches, so a set with a wrong key changes nothing. The table has no
 * lock, so setting or resetting must not overlap another thread's use of the texts.
 */
#include "channel/messagetexts.h"

#include <array>
#include <optional>
#include <utility>

#include "runtime/exception.h"

namespace {

struct ResourceString {
  std::string_view key;
  std::string_view defaultText;
  // An optional rather than a plain string, so that an empty text counts as a replacement too.
  std::optional<std::string> replacement;

  std::string Text() const { return replacement ? *replacement : std::string(defaultText); }
};

std::array<ResourceString, 13>& ResourceTable() {
  // Built on the first call, so static initialisers elsewhere can already ask for a text. The
  // array size must grow with each entry added.
  static std::array<ResourceString, 13> table{{
      {SErrServerNotActive, "Server with ID %s is not active.", {}},
      {SErrActive, "This operation is illegal when the server is active.", {}},
      {SErrInActive, "This operation is illegal when the server is inactive.", {}},
      {SErrFailedToRegisterWindowClass, "Failed to register message window class", {}},
      {SErrFailedToCreateWindow, "Failed to create message window %s", {}},
      {SErrMessageTooLarge, "Message of %u bytes is too large to send.", {}},
      {SErrServerNotResponding, "Server with ID %s does not respond; the message was not delivered.", {}},
      {SErrServerGone, "Server with ID %s went away before it handled the message.", {}},
      {SErrReplyLost, "Server with ID %s handled the message, but its reply was lost.", {}},
      {SErrNotAnswered, "Server with ID %s took the message but did not answer in time.", {}},
      {SErrEndedBeforeAnswer, "Server with ID %s took the message but ended before it answered.", {}},
      {SErrMayHaveTaken, "Server with ID %s did not answer in time; it may have taken the message.", {}},
      {SErrRefusedByRights,
       "The running instance of %s runs with higher rights than this start (as administrator), and takes no messages "
       "from it.",
       {}},
  }};
  return table;
}

ResourceString& FindResourceString(std::string_view key) {
  for (ResourceString& entry : ResourceTable())
    if (entry.key == key) return entry;
  throw runtime::Exception("Unknown message text key \"" + std::string(key) + "\"");
}

}  // namespace

std::string LoadResString(std::string_view key) { return FindResourceString(key).Text(); }

void SetResourceString(std::string_view key, std::string text) {
  // The text is stored as given: its placeholders are not compared with those of the default.
  FindResourceString(key).replacement = std::move(text);
}

void ResetResourceStrings() {
  for (ResourceString& entry : ResourceTable()) entry.replacement.reset();
}
