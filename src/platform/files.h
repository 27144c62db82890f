// Files and folders: the archive read at chosen offsets, the destination's
// folders, and what kobrex-pack needs besides: telling the kinds of files
// apart without following links, listing folders, reading input files with
// the system's reason for a failure, and the archive it writes, which the
// ending-signal handler removes until it is in place.
#ifndef KOBREX_PLATFORM_FILES_H_
#define KOBREX_PLATFORM_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --- The archive being read ---------------------------------------------------

// Opens an existing file (not a folder) for reading in binary mode ("rb");
// null on failure, with the system's reason in `reason` when one is given.
FILE* OpenFileForReading(const char* path, std::string* reason = nullptr);

// The same open file once more, for reading at chosen offsets beside the
// first (ReadFileAt) without sharing a position with it: the very file that
// was opened, whatever its path names by now. Null on failure, with the
// system's reason in `reason` when one is given.
FILE* ReopenFileForReading(FILE* file, std::string* reason = nullptr);

// 64-bit positioning, so that archives of up to 4 GiB - 1 are reached whole.
bool SeekFileTo(FILE* file, uint64_t offset);
bool MeasureFile(FILE* file, uint64_t* size);

// Reads exactly `size` bytes at `offset` (pread on Linux: one call, and no
// seek); false unless all were read. The read position of `file` is left
// undefined.
bool ReadFileAt(FILE* file, uint64_t offset, void* buffer, size_t size);

// Copies up to `size` bytes of `from`, starting at `offset`, to the end of
// what was written to `to`, inside the system where it can (copy_file_range
// on Linux, when both files' file systems allow it). Returns the bytes
// copied: fewer, down to 0, when the system has no such copy or it stopped
// (the caller goes on with reads and writes, which tell the reason). The
// read position of `from` is left undefined.
uint64_t CopyFileBytes(FILE* from, uint64_t offset, FILE* to, uint64_t size);

// Cuts an open file to `size` bytes.
bool TruncateFile(FILE* file, uint64_t size);

// --- Folders --------------------------------------------------------------------

// True when `path` names an existing folder.
bool IsExistingFolder(const char* path);

// Creates one folder; false when it was not created (it exists already, its
// parent is missing, the name is refused).
bool CreateFolder(const char* path);

// True when something of any kind stands at `path` (a link not followed).
bool PathExists(const char* path);

// The system's words for a path that should be a folder and is not.
std::string NotAFolderReason();

// --- What a folder holds ----------------------------------------------------------

enum class EntryKind {
  kFile,    // a regular file
  kFolder,
  kLink,    // a symbolic link (or on Windows any reparse point)
  kOther,   // a named pipe, a socket, a device
};

// What tells two names of the same file apart from two files: equal
// identities are the same file. All zero when unknown.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool known = false;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.index == b.index;
}

struct FolderEntry {
  std::string name;  // as the system gives it, in its multibyte code page
  EntryKind kind = EntryKind::kFile;
  uint64_t size = 0;        // of a file
  const char* what = "";    // for kOther: "a named pipe", "a socket", "a device"
  FileIdentity identity;    // may be unknown on Windows (see IdentifyFile)
  std::string problem;      // the system's reason when the entry could not be looked at
                            // (or, for a file, cannot be read)
  bool readable_known = false;  // whether a file could be read was asked already
};

// Looks at `path`: the file a link there leads to when `follow`, else the
// link itself. False, with the system's reason, when it cannot be seen.
bool InspectPath(const std::string& path, bool follow, FolderEntry* entry, std::string* reason);

// The identity of an existing file or folder (follows links).
FileIdentity IdentifyFile(const std::string& path);

// The identity of the file standard output writes to; unknown for a pipe
// or a terminal.
FileIdentity IdentifyStandardOutput();

// The entries of a folder, "." and ".." left out, each with its kind as the
// entry itself has it (a link is reported as a link); false, with the
// system's reason, when the folder cannot be listed. On Windows the names
// are read as Unicode and converted to the ANSI code page (932) without
// look-alikes: a name that does not convert exactly has '?' for what the
// code page lacks and a `problem` that says so. Identities are known
// on Linux; on Windows only for names equal to `identify_name` (ignoring
// case), since finding them costs a file open each.
bool ListFolder(const std::string& path, const std::string& identify_name,
                std::vector<FolderEntry>* entries, std::string* reason);

// A folder that paths are taken relative to, whatever its own path: on
// Linux an open descriptor, so that neither the length of the folder's
// spelling nor a link swapped in for it matters below it; on Windows its
// path, joined to each relative path.
struct BaseFolder {
  int descriptor = -1;
  std::string path;
};
bool OpenBaseFolder(const std::string& path, BaseFolder* base, std::string* reason);
void CloseBaseFolder(BaseFolder* base);

// ListFolder of the folder `relative` below `base` ("" for `base` itself).
bool ListFolderAt(const BaseFolder& base, const std::string& relative,
                  const std::string& identify_name, std::vector<FolderEntry>* entries,
                  std::string* reason);

// The last component of `path` (trailing separators ignored).
std::string BaseName(const std::string& path);

// The folder that holds `path` ("." for a bare name).
std::string ParentFolder(const std::string& path);

// --- Input files ------------------------------------------------------------------

// Opens a regular file for reading (following a link at `path` only when
// `follow`), never blocking on a pipe put in its place, and tells its size;
// null with the system's reason.
FILE* OpenInputFile(const std::string& path, bool follow, uint64_t* size, std::string* reason);

// OpenInputFile of the file `relative` below `base`, never following a link
// at its own name.
FILE* OpenInputFileAt(const BaseFolder& base, const std::string& relative, uint64_t* size,
                      std::string* reason);

// True when the file can be opened for reading; false with the system's
// reason.
bool CanReadFile(const std::string& path, bool follow, std::string* reason);

// The system's words for the last failure of a C library call (errno).
std::string LastErrorReason();

// The system's words for the last failure of any of the calls above or of
// the member-output calls, taken right after it: errno on Linux; on Windows
// the last error of its own services (in English where the system has it),
// else errno.
std::string LastSystemReason();

// --- The archive kobrex-pack writes ---------------------------------------------------
//
// The temporary file is known to the ending-signal handler from the moment
// it exists until it is moved into place or removed.

// Creates `path` as a new file for reading and writing, recorded for
// removal; null with the system's reason when it cannot be created, and
// `name_taken` set when only because something of that name exists.
FILE* CreateArchiveFile(const std::string& path, std::string* reason, bool* name_taken);

// How placing the archive ended.
enum class Placed {
  kPlaced,
  kAppeared,  // `out` was not to be replaced and something stands there now
  kFailed,    // with the system's reason
};

// Closes `file` and moves it to `out`, after which it is no longer
// recorded: over what stands there when `replace`, else only where
// nothing does, in one step that refuses to replace (so that a file that
// appeared at `out` while the archive was written, made by another program,
// is never destroyed). Unless placed, the file is removed.
Placed PlaceArchiveFile(FILE* file, const std::string& path, const std::string& out, bool replace,
                        std::string* reason);

// Closes and removes the temporary file (`file` may be null).
void DropArchiveFile(FILE* file, const std::string& path);

#endif  // KOBREX_PLATFORM_FILES_H_
