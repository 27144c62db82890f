# Cross-compiles the 64-bit Windows console program with mingw-w64. The
# shipped 64-bit zip is built with it, and the Windows tests run on it under
# wine64 on hosts that cannot start 32-bit code.
set(KOBREX_MINGW_ARCH x86_64)
# Debian's wine64 package puts its loader beside the 32-bit one, not on PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(KOBREX_MINGW_DEFAULT_WINE /usr/lib/wine/wine64)
else()
  set(KOBREX_MINGW_DEFAULT_WINE wine64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
