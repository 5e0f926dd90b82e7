# Shared part of the mingw-w64 cross tool chains. The including file sets
# UI_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${UI_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UI_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${UI_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${UI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C++ and GCC run-time libraries (and
# winpthread, where the thread model pulls it in) linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
