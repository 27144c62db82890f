# Builds the Windows programs and their tests from these sources with
# mingw-w64 and runs the tests under Wine, as one ctest entry.
#
# The shipped Windows program is the 32-bit one, so its tests run on the
# 32-bit build under the 32-bit Wine loader wherever the host can start
# 32-bit code. Some hosts cannot (their kernel refuses i386 executables);
# there the same sources and tests are built for 64-bit Windows and run
# under wine64. Which one is decided here, once per configure, by starting
# a tiny program of each kind; the ctest entry's name says which build ran,
# and the configure log says why. When neither can start, configuring fails
# with a message that says so: the Windows tests are never skipped quietly.
#
# KOBREX_WINDOWS_ARCH (AUTO, i686 or x86_64) forces one build; forcing a
# build whose loader cannot start fails just as loudly.

set(KOBREX_WINDOWS_ARCH "AUTO" CACHE STRING "The Windows build to test under Wine: AUTO, i686 or x86_64")
set_property(CACHE KOBREX_WINDOWS_ARCH PROPERTY STRINGS AUTO i686 x86_64)
set(KOBREX_WINE32 "wine" CACHE STRING "The Wine command that starts 32-bit Windows programs")
# Debian's wine64 package puts its loader beside the 32-bit one, not on PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(kobrex_default_wine64 /usr/lib/wine/wine64)
else()
  set(kobrex_default_wine64 wine64)
endif()
set(KOBREX_WINE64 "${kobrex_default_wine64}" CACHE STRING "The Wine command that starts 64-bit Windows programs")

# Sets ${result} to TRUE when a program built by ${compiler} starts under
# ${wine}; ${log} receives what was seen, for the messages.
function(kobrex_probe_wine compiler wine result log)
  set(${result} FALSE PARENT_SCOPE)
  get_filename_component(name ${compiler} NAME)
  find_program(probe_compiler_${name} ${compiler})
  if(NOT probe_compiler_${name})
    set(${log} "${compiler} is not installed" PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/wine-probe)
  file(MAKE_DIRECTORY ${dir})
  set(exe ${dir}/probe-${name}.exe)
  execute_process(COMMAND ${probe_compiler_${name}} -static -O1 -o ${exe} ${CMAKE_SOURCE_DIR}/cmake/wine-probe.c
                  RESULT_VARIABLE built ERROR_VARIABLE build_errors OUTPUT_QUIET)
  if(NOT built EQUAL 0)
    set(${log} "${compiler} could not build the probe: ${build_errors}" PARENT_SCOPE)
    return()
  endif()
  separate_arguments(wine_command UNIX_COMMAND "${wine}")
  # Through tools/wine-run, as the tests are run: the Wine services this
  # start may begin would otherwise keep the pipe open, and the probe
  # waiting, for as long as the Wine server lives.
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/tools/wine-run 240
                          env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all ${wine_command} ${exe}
                  RESULT_VARIABLE ran OUTPUT_VARIABLE said ERROR_VARIABLE complained TIMEOUT 300)
  string(STRIP "${said}" said)
  string(STRIP "${complained}" complained)
  # Anywhere in what was said: Wine's own lines come first on a new prefix.
  if(ran EQUAL 0 AND said MATCHES "kobrex wine probe: [0-9]+-bit")
    set(${result} TRUE PARENT_SCOPE)
    set(${log} "${wine} started it: ${said}" PARENT_SCOPE)
  else()
    set(${log} "${wine} could not start it (status ${ran}): ${said} ${complained}" PARENT_SCOPE)
  endif()
endfunction()

set(kobrex_windows_arch "")
set(kobrex_wine32_log "not tried")
set(kobrex_wine64_log "not tried")
if(KOBREX_WINDOWS_ARCH STREQUAL "AUTO" OR KOBREX_WINDOWS_ARCH STREQUAL "i686")
  kobrex_probe_wine(i686-w64-mingw32-gcc-posix "${KOBREX_WINE32}" kobrex_wine32_works kobrex_wine32_log)
  message(STATUS "Windows tests: 32-bit probe: ${kobrex_wine32_log}")
  if(kobrex_wine32_works)
    set(kobrex_windows_arch i686)
    set(kobrex_windows_why "this host starts 32-bit Windows programs, so the shipped 32-bit build is tested")
  endif()
endif()
if(NOT kobrex_windows_arch AND (KOBREX_WINDOWS_ARCH STREQUAL "AUTO" OR KOBREX_WINDOWS_ARCH STREQUAL "x86_64"))
  kobrex_probe_wine(x86_64-w64-mingw32-gcc-posix "${KOBREX_WINE64}" kobrex_wine64_works kobrex_wine64_log)
  message(STATUS "Windows tests: 64-bit probe: ${kobrex_wine64_log}")
  if(kobrex_wine64_works)
    set(kobrex_windows_arch x86_64)
    if(KOBREX_WINDOWS_ARCH STREQUAL "x86_64")
      set(kobrex_windows_why "KOBREX_WINDOWS_ARCH=x86_64 asked for the 64-bit build")
    else()
      set(kobrex_windows_why "this host cannot start 32-bit Windows programs (${kobrex_wine32_log}), so the same sources and tests are built for 64-bit Windows")
    endif()
  endif()
endif()

if(NOT kobrex_windows_arch)
  if(KOBREX_WINDOWS_ARCH STREQUAL "AUTO")
    set(kobrex_windows_wanted "neither the 32-bit nor the 64-bit Windows build can run here")
  else()
    set(kobrex_windows_wanted "KOBREX_WINDOWS_ARCH=${KOBREX_WINDOWS_ARCH} was asked for, and that build cannot run here")
  endif()
  message(FATAL_ERROR "Windows tests: ${kobrex_windows_wanted}.\n"
    "  32-bit: ${kobrex_wine32_log}\n  64-bit: ${kobrex_wine64_log}\n"
    "Install g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine, wine32:i386 and wine64, "
    "or configure with -DKOBREX_WINDOWS_TESTS=OFF to build without the Windows tests.")
endif()

if(kobrex_windows_arch STREQUAL "i686")
  set(kobrex_windows_wine "${KOBREX_WINE32}")
  set(kobrex_windows_test windows_i686_build_under_wine32)
  set(kobrex_windows_extra "")
else()
  set(kobrex_windows_wine "${KOBREX_WINE64}")
  set(kobrex_windows_test windows_x86_64_build_under_wine64)
  # A 64-bit process can have buffers that a 32-bit one cannot; the cap
  # makes the tests of refused buffers mean on this build what they mean on
  # the shipped one. Only the test build has it, never a shipped program.
  set(kobrex_windows_extra -DKOBREX_MAX_BUFFER_BYTES=1073741824)
endif()
message(STATUS "Windows tests: the ${kobrex_windows_arch} build under ${kobrex_windows_wine} (${kobrex_windows_test}): ${kobrex_windows_why}")

include(ExternalProject)
ExternalProject_Add(kobrex_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows-${kobrex_windows_arch}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-${kobrex_windows_arch}.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DKOBREX_WINDOWS_TESTS=OFF
    -DKOBREX_WINE=${kobrex_windows_wine}
    ${kobrex_windows_extra}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
# Each program under Wine is stopped by tools/wine-run after
# KOBREX_WINE_TEST_SECONDS (900 s), and its ctest entry a minute later; the
# whole run after 1800 s (it takes 2 to 4 minutes): a hang fails, named,
# well within CI's time.
include(${CMAKE_CURRENT_LIST_DIR}/WineLimits.cmake)
math(EXPR kobrex_windows_test_seconds "${KOBREX_WINE_TEST_SECONDS} + 60")
add_test(NAME ${kobrex_windows_test}
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR}/windows-${kobrex_windows_arch}
          --output-on-failure --timeout ${kobrex_windows_test_seconds})
set_tests_properties(${kobrex_windows_test} PROPERTIES TIMEOUT 1800)
