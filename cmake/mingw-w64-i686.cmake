# Cross-compiles the 32-bit Windows console program with mingw-w64, the one
# shipped in the win32 zip; its tests run under Wine where the host can start
# 32-bit code.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The posix-thread compilers: GoogleTest needs std::thread and friends.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine takes its ANSI code page from the locale: Japanese gives code page
# 932, whose double-byte characters the tests exercise. KOBREX_WINE names
# the loader (wine unless the caller chose another).
if(NOT KOBREX_WINE)
  set(KOBREX_WINE wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all ${KOBREX_WINE})
