// MAX_PATH: every path buffer of the programs holds this many bytes, its
// terminator included, on both systems, so that a path means the same and
// is refused the same everywhere.
#ifndef KOBREX_COMMON_MAX_PATH_H_
#define KOBREX_COMMON_MAX_PATH_H_

#include <cstdint>

constexpr uint32_t kMaxPath = 260;

#endif  // KOBREX_COMMON_MAX_PATH_H_
