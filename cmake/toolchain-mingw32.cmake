# 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686): the program
# as it ships.
set(UI_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
