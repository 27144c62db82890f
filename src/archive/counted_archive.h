// The counted archive reader: its directory walked member by member.
#ifndef KOBREX_ARCHIVE_COUNTED_ARCHIVE_H_
#define KOBREX_ARCHIVE_COUNTED_ARCHIVE_H_

#include <cstdint>
#include <cstdio>

#include "archive/member_plan.h"

// Walks the directory of the CountedArchive open as `file`, whose header
// holds `entry_count`, deciding each member under its stored name below
// `prefix` (empty, or ending in a separator) and handing it to `action`:
// Wp16 streams are decoded into exactly the entry's unpacked_size bytes,
// all else is stored. Returns false when the directory was unsound or an
// action returned false.
bool WalkCountedArchive(FILE* file, int32_t entry_count, const char* prefix,
                        const MemberAction& action);

#endif  // KOBREX_ARCHIVE_COUNTED_ARCHIVE_H_
