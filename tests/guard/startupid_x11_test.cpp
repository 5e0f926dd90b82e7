// What Present (guard/qt.h) reads from an X11 launcher's startup id and the
// message it completes the start with.
#include <gtest/gtest.h>

#include <optional>

#include "guard/qt/startupid_x11_qt.h"

namespace {

using uniqueinstance::qt::StartupIdTime;
using uniqueinstance::qt::StartupRemoveMessage;

struct TimeCase {
  const char* id;
  std::optional<std::uint32_t> time;
};

TEST(StartupIdTest, TheTimeIsTheNumberAfterTheLastTimeMarker) {
  const TimeCase cases[] = {
      {"launcher-1234-host-program-0_TIME22145693", 22145693u},
      {"_TIME5", 5u},
      {"a_TIME1_TIME42", 42u},                  // the launcher's own part may hold the marker
      {"launch_TIME4294967295", 4294967295u},   // the largest server time
      {"launch_TIME4294967296", std::nullopt},  // more than a server time holds
      {"launch_TIME99999999999999999999999", std::nullopt},
      {"launch_TIME0", std::nullopt},  // no time
      {"launch_TIME", std::nullopt},
      {"launch_TIME12x", std::nullopt},
      {"launch_TIME-12", std::nullopt},
      {"launch_TIME 12", std::nullopt},
      {"launcher-1234-host-program-0", std::nullopt},
      {"", std::nullopt},
      {"launch_time12", std::nullopt},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(StartupIdTime(c.id), c.time) << c.id;
}

TEST(StartupIdTest, TheRemoveMessageQuotesOnlyWhatNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"test-launch-1_TIME5", "remove: ID=test-launch-1_TIME5"},
      {"a\"b", "remove: ID=\"a\\\"b\""},
      {"a\\b", "remove: ID=\"a\\\\b\""},
      {"a b", "remove: ID=\"a b\""},
      {"a=b,c", "remove: ID=a=b,c"},
  };
  for (const auto& [id, message] : cases) EXPECT_EQ(StartupRemoveMessage(id), message) << id;
}

}  // namespace
