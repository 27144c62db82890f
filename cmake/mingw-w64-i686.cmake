# Cross-compiles the 32-bit Windows console program with mingw-w64, the one
# shipped in the win32 zip; its tests run under Wine where the host can start
# 32-bit code.
set(KOBREX_MINGW_ARCH i686)
set(KOBREX_MINGW_DEFAULT_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
