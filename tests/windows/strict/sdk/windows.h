// <windows.h> as the Windows SDK's behaves in C++, for the strict Windows
// build (UI_WINDOWS_STRICT, tests/windows/strict/strict.cmake): mingw-w64's
// header, then the min and max macros that the SDK's defines for C++ too
// unless NOMINMAX is set (mingw-w64 defines them for C only). Every file of
// that build that includes <windows.h>, or a header that does, gets them.
#pragma once

#include_next <windows.h>

#ifndef NOMINMAX
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif
