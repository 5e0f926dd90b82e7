#include <windows.h>

#include "tests/common/display.h"

namespace testing_support {

// A window station without a screen (a service's) has no desktop size.
bool HasDisplay() { return GetSystemMetrics(SM_CXSCREEN) > 0; }

void HideDisplay() {}

}  // namespace testing_support
