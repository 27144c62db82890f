# What both mingw-w64 toolchain files share; each sets KOBREX_MINGW_ARCH
# (i686 or x86_64) and its default Wine loader, then includes this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KOBREX_MINGW_ARCH})

# The posix-thread compilers: GoogleTest needs std::thread and friends.
set(CMAKE_C_COMPILER ${KOBREX_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOBREX_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${KOBREX_MINGW_ARCH}-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOBREX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine takes its ANSI code page from the locale: Japanese gives code page
# 932, whose double-byte characters the tests exercise. KOBREX_WINE names
# the loader; the toolchain file gives the default. Each test program runs
# through tools/wine-run, which keeps Wine's services off ctest's pipe and
# stops a program still running after KOBREX_WINE_TEST_SECONDS.
if(NOT KOBREX_WINE)
  set(KOBREX_WINE ${KOBREX_MINGW_DEFAULT_WINE})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/WineLimits.cmake)
set(KOBREX_WINE_RUN sh ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ${KOBREX_WINE_TEST_SECONDS})
set(CMAKE_CROSSCOMPILING_EMULATOR ${KOBREX_WINE_RUN} env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
    KOBREX_ANSI_CODE_PAGE=932 WINEDEBUG=-all ${KOBREX_WINE})
