// Comes first in every C++ file of the strict Windows build (its precompiled
// header): the whole C++ standard library, before any <windows.h> defines
// min and max. The SDK's own standard library stands those macros; GNU's,
// which this build compiles with, does not, and what this build checks is
// the project's code, not the standard library's.
#pragma once

#ifdef NOMINMAX
#define UI_STRICT_NOMINMAX_GIVEN
#endif

#include <bits/stdc++.h>

// GNU's library sets NOMINMAX for itself; with the SDK a file sets it or
// has the macros (sdk/windows.h).
#ifndef UI_STRICT_NOMINMAX_GIVEN
#undef NOMINMAX
#endif
