// What kobrex-pack's two ways of working share: its messages, the problems
// found before anything is written, the checks on OUT, and how Windows
// compares names.
#ifndef KOBREX_TOOLS_PACK_SHARED_H_
#define KOBREX_TOOLS_PACK_SHARED_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files.h"

// "kobrex-pack: " and the formatted text, on standard error. Fail returns
// the exit status 1.
int Fail(const char* format, ...);
void Warn(const char* format, ...);

// A wrong argument: named, with the way to the help; returns exit status 2.
int WrongArgument(const char* format, ...);

// The problems found before anything is written, all of them reported.
struct Problems {
  int count = 0;
};
void Problem(Problems* problems, const char* format, ...);

// What stands in the way of writing `out`: a folder, a link, a device, a
// missing folder, or a file that exists when `force` is not set. The
// identity of a file at `out` goes to `out_identity`.
void CheckOut(const std::string& out, bool force, FileIdentity* out_identity, Problems* problems);

// Members up to this size are read and coded whole, by worker threads,
// ahead of their turn; larger ones stream through the encoder into the
// archive when their turn comes.
constexpr uint64_t kWholeMemberLimit = 2u << 20;
// What the members coded whole may hold at once, their results waiting to be
// written included.
constexpr uint64_t kWholeMemberBudget = 24u << 20;
constexpr int kMaxThreads = 8;

// For a worker, with the workers' lock held: takes `cost` bytes of the
// budget for its next member when nothing is held or they fit beside what
// is; false when the worker must wait for others to end first.
inline bool TakeWholeMemberBudget(uint64_t* held, uint64_t cost) {
  if (*held > 0 && *held + cost > kWholeMemberBudget) return false;
  *held += cost;
  return true;
}

// Creates the temporary archive beside `out`, under a name no one can
// foresee, its path in `temp`; null with the message given.
FILE* CreateTemporaryArchive(const std::string& out, std::string* temp);

// Moves the complete temporary archive to `out` (over a file there only
// when `force`); returns 0, or 1 with the message given.
int PlaceTemporaryArchive(FILE* file, const std::string& temp, const std::string& out, bool force);

// Ends the run with the summary of the problems found: exit status 1.
int FailForProblems(const Problems& problems);

// Reads from an input file, keeping the reason of a failure: the bytes
// read, 0 at its end, -1 on failure (the coders' input).
struct FileReader {
  FILE* file;
  std::string reason;
};
int64_t ReadFile(void* context, uint8_t* buffer, size_t size);

// Writes into the archive, keeping the reason of a failure; counts only
// when there is no archive (--list). The coders' output.
struct ArchiveWriter {
  FILE* file;
  uint64_t count;
  std::string reason;
};
bool WriteArchiveBytes(void* context, const uint8_t* bytes, size_t size);

#endif  // KOBREX_TOOLS_PACK_SHARED_H_
