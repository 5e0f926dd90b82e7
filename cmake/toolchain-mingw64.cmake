# 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64): the same
# sources, for running the Windows tests under 64-bit Wine on machines whose
# kernel cannot execute 32-bit x86 code (32-bit Wine needs that).
set(UI_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
