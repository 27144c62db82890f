// A line on a terminal that tells how far long work has come:
//
//   textures/big.dds  45%  123.4 of 270.0 MiB  85.2 MiB/s  2 s left
//
// shown on standard error only when it is a terminal, only once the work
// has taken a second, redrawn at most four times a second, and cleared when
// the work ends (or before anything else is printed).
#ifndef KOBREX_PLATFORM_PROGRESS_H_
#define KOBREX_PLATFORM_PROGRESS_H_

#include <cstdint>
#include <string>

struct Progress {
  bool enabled = false;
  std::string label;  // as standard error shows it, cut to its last characters
  uint64_t total = 0;
  uint64_t start_ms = 0;
  uint64_t next_ms = 0;  // when it may be drawn again
  bool shown = false;
};

// Begins telling of work on `total` bytes, labelled `label` (may be empty),
// when `enabled` and standard error is a terminal.
void BeginProgress(Progress* progress, bool enabled, const std::string& label, uint64_t total);

// `done` of the total bytes are done.
void TellProgress(Progress* progress, uint64_t done);

// The work is over: the line, when shown, is cleared.
void EndProgress(Progress* progress);

// The progress text for `done` of `total` bytes after `elapsed_ms`, without
// its label: the share done, the bytes, the rate and the time left.
std::string ProgressText(uint64_t done, uint64_t total, uint64_t elapsed_ms);

#endif  // KOBREX_PLATFORM_PROGRESS_H_
