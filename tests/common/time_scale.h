// How much longer than usual the tests' waits may take: UI_TEST_TIME_SCALE,
// a whole number, 1 when unset. The emulated guest that runs the 32-bit
// Windows program sets it, since every start there takes ten times as long.
// It stretches only limits (how long to wait for a window, a listing, a
// process end before failing), never a pause: the tests wait for conditions.
// Header-only: Linux and Windows programs use it.
#pragma once

#include <cstdlib>

namespace testing_support {

inline int TimeScale() {
  const char* text = std::getenv("UI_TEST_TIME_SCALE");
  const int scale = text ? std::atoi(text) : 1;
  return scale >= 1 && scale <= 100 ? scale : 1;
}

}  // namespace testing_support
