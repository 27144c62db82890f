// The names of members: the path each is written under below the
// destination, and the rules a name must keep to be written: inside the
// destination, and on Windows as Windows keeps names. kobrex, kobrex-list
// and kobrex-pack decide with the same rules.
#ifndef KOBREX_ARCHIVE_MEMBER_NAME_H_
#define KOBREX_ARCHIVE_MEMBER_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/max_path.h"
#include "platform/process.h"

// The destination prefix (a system path) directly followed by a member's
// name (code page 932), as printed and opened. The buffer holds the longest
// join (a prefix below kMaxPathBytes and a name field of up to 63 bytes), so
// that a join too long for kMaxPath can still be printed whole before it is
// refused.
struct OutputPath {
  char text[kMaxPathBytes + 64];
  size_t name_start;  // where the member's name begins: the prefix's length
};

// Joins `prefix` and the name in `name_field`: its bytes up to a NUL, or the
// whole field when it holds none.
void JoinOutputPath(const char* prefix, const uint8_t* name_field, size_t field_size,
                    OutputPath* path);

// The length of the joined path as the path limit (kMaxPath) measures it:
// the prefix's PathLength and the name's bytes.
size_t MemberPathLength(const OutputPath& path);

// True when a member's name stays inside the destination and names a file:
// not empty, not beginning or ending with a separator, no drive or any other
// colon, and no component made only of dots and blanks ("." and "..", and
// the spellings Windows reads as them once trailing dots and blanks are
// dropped). Whether its folders are real folders is known only when they are
// opened (OpenMemberOutput).
bool IsConfinedMemberName(const char* name);

// Why Windows would not keep one component of a name as it stands.
enum class WindowsNameProblem {
  kNone,
  kControlCharacter,  // bytes 0x01-0x1F: refused
  kRefusedCharacter,  // < > : " | ? *: refused
  kBrokenCharacter,   // a lead byte with no second byte after it: dropped or
                      // merged with the byte that follows
  kFullStopAtEnd,     // dropped, so that "x." is "x"
  kBlankAtEnd,        // dropped, so that "x " is "x"
  kDeviceName,        // CON PRN AUX NUL COM1-COM9 LPT1-LPT9: the device, not a file
};

// Looks at `component` (its `length` bytes, no separator) as Windows reads
// it. *where is set to the offset of the refused character, or with
// kDeviceName to the length of the device's name at its start. A device
// name is one in any letter case, alone or followed by an extension, with
// blanks before the extension ("con", "Aux.h", "NUL .tar.gz"); a trail byte
// of a double-byte character is never one of the characters. A byte that
// leads a double-byte character must have a second byte after it in the
// component: Windows drops a lead byte at the end ("x.\x81" is "x.", so
// "x") and reads one before a full stop or a blank as a pair that swallows
// it, while the separator written after a folder's name would become the
// second byte of a pair ("a\x81" then "\b" is "a―b").
WindowsNameProblem FindWindowsNameProblem(const char* component, size_t length, size_t* where);

// True when this build writes a member of this name: a confined name and,
// where file names follow Windows's rules (kWindowsFileNames), one whose
// every component Windows keeps as it stands, so that the file made is the
// file named on the member's line: each component is also one that the
// file system reads as the very bytes it holds (KeepsItsBytes), so that no
// pair that code page 932 leaves unassigned becomes its default character.
// kobrex and kobrex-list decide with it.
bool IsMemberNameAllowed(const char* name);

// The path of a member's file below the destination as the file system
// names it: the names of its folders and its file (MemberNameOnDisk), empty
// ones dropped (two separators in a row name one folder), joined by
// `separator`: the system's, or '/' for a key (ComparablePath), which no
// byte of a name on disk can be part of.
std::string MemberPathOnDisk(const char* name, char separator = kNativeSeparator);

// `name` (code page 932) as Windows compares names: letters of either case
// alike (the ASCII ones, the full-width Latin, Greek and Cyrillic ones, and
// the Roman numerals).
std::string FoldCase(const std::string& name);

#endif  // KOBREX_ARCHIVE_MEMBER_NAME_H_
