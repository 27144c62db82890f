# How long a Windows test program may run under Wine before tools/wine-run
# stops it, in seconds. Read by the mingw-w64 toolchain files, which run each
# test program through tools/wine-run, and by WindowsTests.cmake, which gives
# the inner ctest a minute more per test so that the wrapper's own stop, with
# the program's last lines, comes first.
set(KOBREX_WINE_TEST_SECONDS 900)
