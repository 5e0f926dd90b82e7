// Whether this test process can show windows: on Unix an X display is set,
// on Windows the desktop is there. The one platform question that tests
// shared by both builds ask.
#pragma once

namespace testing_support {

bool HasDisplay();

}  // namespace testing_support
