// The folders and files an extraction makes below the destination.
//
// A member is written to a new temporary file in its folder and moved over
// its final name only once complete, so that a failed member or an
// interrupted run never destroys a file that was there and never leaves a
// partial file under a member's name.
//
// A member's folders are reached from the destination prefix through real
// folders only. The prefix, as the user typed it, may run through links;
// below it a link (Linux: a symbolic link; Windows: a reparse point,
// junctions included) is never followed. On Linux each folder is held open
// and everything in it is made relative to it, so that a link swapped in
// during the run cannot redirect a member either. A link at a member's own
// final name is replaced by the member, never written through.
//
// Everything made for the member in progress (the folders made for it, its
// temporary file) is known to the ending-signal handler from the moment it
// exists until it is removed or the member is complete: each call below that
// makes or removes one records it with the ending signals held back.
//
// Names given here are a member's own, in code page 932; they are named on
// the file system as MemberNameOnDisk says.
#ifndef KOBREX_PLATFORM_MEMBER_OUTPUT_H_
#define KOBREX_PLATFORM_MEMBER_OUTPUT_H_

#include <cstdio>

#include "common/max_path.h"

// True where every file service is given a whole path, which must then fit
// kMaxPath as PathLength measures it (Windows); false where a member's files are made relative to
// their open folder (Linux).
extern const bool kWholePathsReachTheSystem;

// True where file names follow Windows's rules: a name that ends in a blank
// or a full stop is changed (they are dropped, except in paths that begin
// with "\\?\"), the device names (CON, NUL, COM1, ...) name the device in
// every folder, and some characters are refused.
extern const bool kWindowsFileNames;

// A folder of the destination, held for making entries in it.
struct OutputFolder {
  int descriptor;       // Linux: an open descriptor of the folder, -1 for none
  char path[kMaxPathBytes];  // Windows: its path in UTF-8, empty or ending in a separator
};

// Opens the folder named by the destination prefix (empty: the working
// directory); false when it is no folder that can be opened.
bool OpenDestinationFolder(const char* prefix, OutputFolder* folder);

enum class FolderStep {
  kOpened,  // an existing folder
  kMade,    // made now, and recorded as made for the member in progress
  kLink,    // a link or reparse point: never entered
  kFailed,  // not a folder, or it could not be made or opened
};

// Opens the folder `name` (one component, no separator) in `parent`, making
// it when it is missing; `child` is open for kOpened and kMade only.
FolderStep OpenMemberFolder(const OutputFolder& parent, const char* name, OutputFolder* child);

// Closes a folder opened by the calls above (nothing when none is open).
void CloseOutputFolder(OutputFolder* folder);

// Creates `name` in `folder` as a new file for writing in binary mode,
// failing when something of that name exists already (a link included), and
// records it as the temporary file of the member in progress. On failure
// `name_taken` tells whether it failed only because the name was taken.
FILE* CreateTemporaryFile(const OutputFolder& folder, const char* name, bool* name_taken);

// Closes the member's temporary file; it stays recorded, to be moved or
// removed. False when the close failed (its data may not all be written).
bool CloseTemporaryFile(FILE* file);

// What stands at `name` in `folder`, a link not followed.
enum class Standing { kNothing, kFile, kFolder, kLink, kOther };
Standing WhatStandsAt(const OutputFolder& folder, const char* name);

enum class Moved {
  kMoved,      // in place; no temporary file any more
  kNameTaken,  // not replacing, something stands at the name: nothing moved
  kFailed,     // the system's reason in LastSystemReason
};

// Moves the closed temporary file `temporary` to `name` in `folder`. With
// `replace` a file or link there is replaced; without, whatever stands
// there is kept, also when it came while the member was written.
Moved MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name,
                        bool replace);

// Removes the temporary file `name` of `folder` and forgets it.
void RemoveTemporaryFile(const OutputFolder& folder, const char* name);

// Removes the folder `name` of `parent`, the last one recorded as made for
// the member in progress, and forgets it; a folder that holds something
// stays.
void RemoveMadeFolder(const OutputFolder& parent, const char* name);

// The member is complete: the folders made for it are kept, and forgotten.
void KeepMadeFolders();

#endif  // KOBREX_PLATFORM_MEMBER_OUTPUT_H_
