// What both archive readers do for one member: join its output path, check
// that the name stays inside the destination, read its stored bytes, write
// its output file, and end its console line.
//
// A member's output goes to a new temporary file beside its final path and
// is moved over that path only once complete, so a member that fails never
// destroys a file that was there and never leaves a partial file. A member
// that cannot be written completely never gets "ok": its line ends with an
// error text instead, and the reader goes on with the next member.
#ifndef KOBREX_ARCHIVE_MEMBER_H_
#define KOBREX_ARCHIVE_MEMBER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/max_path.h"
#include "platform/member_output.h"

// The archive being read, and its size in bytes.
struct ArchiveInput {
  FILE* file;
  uint64_t size;
};

// Measures the archive; false when its size cannot be had.
bool OpenArchiveInput(FILE* file, ArchiveInput* input);

// Reads a reader's whole directory, `directory_size` bytes from offset 0,
// with one read into a new buffer (free it with std::free), having checked
// that the directory of `entry_count` entries lies inside the archive. Null,
// with its error text in *error (a printf format) and its argument in
// *error_value, when it does not (MSG_BAD_ENTRY_COUNT), when the buffer
// cannot be had (MSG_NO_MEMORY with `size_shown`), or when the archive
// cannot be read (MSG_READ_FAILED).
uint8_t* LoadDirectory(FILE* file, int32_t entry_count, uint64_t directory_size, int32_t size_shown,
                       ArchiveInput* input, const char** error, int32_t* error_value);

// Reads `size` bytes at `offset` into `buffer`; false unless all were read.
bool ReadArchiveBytes(const ArchiveInput& input, uint64_t offset, void* buffer, size_t size);

// The destination prefix directly followed by a member's name, as printed
// and opened. The buffer holds the longest join (a prefix of up to 259 bytes
// and a name field of up to 56) so that a join too long for kMaxPath can
// still be printed whole before it is refused.
struct OutputPath {
  char text[kMaxPath + 64];
  size_t name_start;  // where the member's name begins: the prefix's length
};

// Joins `prefix` and the name in `name_field`: its bytes up to a NUL, or the
// whole field when it holds none.
void JoinOutputPath(const char* prefix, const uint8_t* name_field, size_t field_size,
                    OutputPath* path);

// Ends a member's line with an error text, printed as the format with its
// arguments. `size_part_closed` tells whether MSG_DECODED or MSG_STORED was
// printed already; when not, MSG_STORED's full stop closes the size part
// first, so that every line reads "<path>. <n> bytes[ -> <m> bytes].<end>".
void EndLineWithError(bool size_part_closed, const char* format, ...);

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

// `name` (code page 932) as Windows compares names: letters of either case
// alike (the ASCII ones and the full-width Latin, Greek and Cyrillic ones).
std::string FoldCase(const std::string& name);

// Room for a temporary file's name, its terminator included.
constexpr size_t kTempNameSize = 24;

// Room for the folders of one member: the destination, then one for each
// folder of its name (a name of at most 63 bytes names at most 31).
constexpr size_t kMaxMemberFolders = 33;

// The temporary file a member is written to, and the folders that lead to
// it from the destination.
struct MemberOutput {
  FILE* file;
  char names[kMaxPath + 64];                // the member's name, each separator made a terminator
  OutputFolder folders[kMaxMemberFolders];  // [0] the destination, then the name's folders
  const char* folder_names[kMaxMemberFolders];  // the name of folders[k] within folders[k - 1]
  bool made[kMaxMemberFolders];                 // folders[k] was made for this member
  size_t depth;                                 // how many of `folders` are open
  const char* file_name;                        // the member's own name within the last folder
  char temp_name[kTempNameSize];                // empty when there is no temporary file
};

// Opens the folders of the member's name below the prefix, making those
// that are missing, and creates the temporary file in the last one, under a
// name that fits kMaxPath whenever the member's path does. On failure ends
// the line: MSG_BAD_NAME when a folder of the name is a link, MSG_WRITE_FAILED
// when no free temporary name was found, MSG_OPEN_FAILED when a folder or
// the file cannot be made.
bool OpenMemberOutput(const OutputPath& path, MemberOutput* output);

// Prints MSG_DECODED with `size` when `decoded`, else MSG_STORED; closes the
// file, whose data was `written` completely, moves it into place, and ends
// the line with MSG_OK. On failure the temporary file is removed and the
// line ends with MSG_WRITE_FAILED. Returns true when the member is complete.
bool FinishMemberOutput(MemberOutput* output, const OutputPath& path, uint32_t size, bool decoded,
                        bool written);

// Closes and removes the temporary file of a member that failed, removes
// the folders made for it, and closes its folders.
void DiscardMemberOutput(MemberOutput* output, const OutputPath& path);

#endif  // KOBREX_ARCHIVE_MEMBER_H_
