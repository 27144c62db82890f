// kobrex-pack --from: rebuilds an archive with the files kobrex unpacked it
// to, some of them changed, keeping everything else of it.
#ifndef KOBREX_PACK_REBUILD_H_
#define KOBREX_PACK_REBUILD_H_

#include <string>

struct RebuildOptions {
  std::string original;  // the archive kobrex unpacked
  std::string out;       // the archive to write
  std::string folder;    // where kobrex unpacked it
  bool list;             // print each member's verdict, write nothing
  bool force;            // replace OUT when it exists ("-": standard output)
  bool quiet;            // no progress line
  bool verbose;          // each member's verdict on standard error as OUT is written
};

// Checks everything, reporting every problem found, then writes OUT (unless
// listing); returns the exit status.
int RebuildArchive(const RebuildOptions& options);

#endif  // KOBREX_PACK_REBUILD_H_
