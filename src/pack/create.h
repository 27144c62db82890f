// kobrex-pack's own way of working: an archive of either layout made from
// files and folders, such that kobrex unpacks it to exactly those files.
#ifndef KOBREX_PACK_CREATE_H_
#define KOBREX_PACK_CREATE_H_

#include <string>
#include <vector>

#include "archive/layout.h"

enum class Codec { kDefault, kSszl, kWp16, kNone };

struct CreateOptions {
  ArchiveLayout layout = ArchiveLayout::kArcv;
  Codec codec = Codec::kDefault;
  int level = 9;
  int threads = 0;  // 0: one per processor
  bool list = false;
  bool force = false;
  bool any_name = false;
  bool raw_names = false;  // names stored as the system's bytes, unconverted
  bool keep_going = false;  // leave out what cannot be packed, pack the rest
  bool quiet = false;       // no progress line
  std::vector<std::string> excludes;  // patterns of names left out
  std::string out;        // "-": standard output
  std::vector<std::string> inputs;
};

// Checks every file and name, reporting every problem found, then writes
// OUT (or lists what it would hold); returns the exit status.
int CreateArchive(const CreateOptions& options);

#endif  // KOBREX_PACK_CREATE_H_
