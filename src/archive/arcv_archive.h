// The ARCV archive reader: its directory walked member by member, and the
// rewriting of its member names into file names.
#ifndef KOBREX_ARCHIVE_ARCV_ARCHIVE_H_
#define KOBREX_ARCHIVE_ARCV_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/member_plan.h"

// Walks the directory of the ArcvArchive open as `file`, whose header holds
// `entry_count`, deciding each member below `prefix` (empty, or ending in a
// separator) and handing it to `action`: SSZL streams are decoded, all else
// is stored, each under its name as MapArcvMemberName rewrites it. Returns
// false when the directory was unsound or an action returned false.
bool WalkArcvArchive(FILE* file, int32_t entry_count, const char* prefix,
                     const MemberAction& action);

// Rewrites the member-name part of `path` (from `name_start` to its NUL) in
// place: the last underscore becomes a full stop, and the byte after it is
// decreased by 3 unless the new tail is exactly ".prx" or begins with
// ".font". The bytes before `name_start` are never read or changed.
void MapArcvMemberName(char* path, size_t name_start);

// The stored name that MapArcvMemberName rewrites into `name` (its inverse:
// the last full stop becomes an underscore and the byte after it is raised
// by 3, unless the extension is ".prx" or begins with ".font"). Empty when
// no stored name gives `name` back exactly.
std::string ArcvStoredName(const std::string& name);

#endif  // KOBREX_ARCHIVE_ARCV_ARCHIVE_H_
