// An archive as every program takes it: its layout recognised from its
// first 16 bytes, then its directory walked member by member, each member
// decided as kobrex decides it (see member_plan.h).
#ifndef KOBREX_ARCHIVE_ARCHIVE_H_
#define KOBREX_ARCHIVE_ARCHIVE_H_

#include <cstdint>
#include <cstdio>

#include "archive/layout.h"
#include "archive/member_plan.h"

struct Recognition {
  ArchiveLayout layout;
  int32_t entry_count;  // the header's entry_count word, for the reader
  // Of no layout, but with a header of one whose size word says more than
  // the file holds (a copy cut short): that size; 0 otherwise.
  uint64_t truncated_from;
};

// Decides the layout from the first 16 bytes of a file of `file_size` bytes.
// Files shorter than 16 bytes or of 4 GiB or more are of no layout. A
// header that matches a layout in all but a size word larger than the file,
// its directory fitting below that size, tells that the file was cut short
// (kobrex itself knows no such thing: it reports an unknown layout).
Recognition RecognizeArchive(const uint8_t* first_bytes, uint64_t file_size);

// Measures the open archive and recognizes its layout from its first bytes.
// False when its size cannot be had.
bool RecognizeArchiveFile(FILE* file, uint64_t* file_size, Recognition* recognition);

// Walks the recognised archive's directory with its layout's reader,
// deciding each member below `prefix` and handing it to `action`. Returns
// false when the directory was unsound or an action returned false.
bool WalkArchive(FILE* file, const Recognition& recognition, const char* prefix,
                 const MemberAction& action);

#endif  // KOBREX_ARCHIVE_ARCHIVE_H_
