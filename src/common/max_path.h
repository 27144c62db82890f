// MAX_PATH: every path buffer of the programs holds this many bytes, its
// terminator included, on both systems, so that a path means the same and
// is refused the same everywhere.
#ifndef KOBREX_COMMON_MAX_PATH_H_
#define KOBREX_COMMON_MAX_PATH_H_

#include <cstdint>

constexpr uint32_t kMaxPath = 260;

// A path is measured as code page 932 text (see PathLength) and held in
// UTF-8, which takes up to three bytes for each of those: the room of a
// buffer for any path within kMaxPath, its terminator included.
constexpr uint32_t kMaxPathBytes = 3 * kMaxPath;

#endif  // KOBREX_COMMON_MAX_PATH_H_
