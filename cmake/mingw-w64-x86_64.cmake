# Cross-compiles the 64-bit Windows console program with mingw-w64. The
# shipped 64-bit zip is built with it, and the Windows tests run on it under
# wine64 on hosts that cannot start 32-bit code.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-thread compilers: GoogleTest needs std::thread and friends.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine takes its ANSI code page from the locale: Japanese gives code page
# 932, whose double-byte characters the tests exercise. KOBREX_WINE names
# the loader (Debian's wine64 unless the caller chose another).
if(NOT KOBREX_WINE)
  if(EXISTS /usr/lib/wine/wine64)
    set(KOBREX_WINE /usr/lib/wine/wine64)
  else()
    set(KOBREX_WINE wine64)
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all ${KOBREX_WINE})
