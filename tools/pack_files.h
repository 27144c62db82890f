// The system services kobrex-pack needs beyond the platform layer: telling
// the kinds of files apart without following links, listing folders, reading
// input files with the system's reason for a failure, the archive's
// temporary file under the interrupt handler's eye, and threads.
#ifndef KOBREX_TOOLS_PACK_FILES_H_
#define KOBREX_TOOLS_PACK_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// The system's preferred separator, for joining paths.
extern const char kPackSeparator;

// Looks at `path`: the file a link there leads to when `follow`, else the
// link itself. False, with the system's reason, when it cannot be seen.
bool InspectPath(const std::string& path, bool follow, FolderEntry* entry, std::string* reason);

// The identity of an existing file or folder (follows links).
FileIdentity IdentifyFile(const std::string& path);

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

// OpenInputFile of the file `relative` below `base`, never following a link
// at its own name.
FILE* OpenInputFileAt(const BaseFolder& base, const std::string& relative, uint64_t* size,
                      std::string* reason);

// The last component of `path` (trailing separators ignored).
std::string BaseName(const std::string& path);

// The folder that holds `path` ("." for a bare name).
std::string ParentFolder(const std::string& path);

// True when a file name from the system holds a byte that kobrex would take
// as a folder separator (a backslash on Linux), so that it cannot be
// unpacked under the same name.
// `names_as_bytes`: the name's bytes are stored as they are (--raw-names),
// so a 0x5C that ends a double-byte character is none; otherwise the name
// is UTF-8 on Linux, where every 0x5C is a backslash.
bool HoldsForeignSeparator(const std::string& name, bool names_as_bytes);

// The member name for `name` (a relative path as the system spells it,
// backslashes between its parts) in code page 932, the code page of
// member names. Linux: converted from UTF-8; false when a character has no
// place in code page 932, or would not come back as itself (¥, which would
// turn into a backslash). Windows: names are read as Unicode and converted
// exactly when the folder is listed (see ListFolder), so they are taken as
// they are.
bool ArchiveName(const std::string& name, std::string* stored);

// Opens a regular file for reading (following a link at `path` only when
// `follow`), never blocking on a pipe put in its place, and tells its size;
// null with the system's reason.
FILE* OpenInputFile(const std::string& path, bool follow, uint64_t* size, std::string* reason);

// True when the file can be opened for reading; false with the system's
// reason.
bool CanReadFile(const std::string& path, bool follow, std::string* reason);

// The system's words for the last failure of a C library call (errno).
std::string LastErrorReason();

// --- The archive's temporary file --------------------------------------------
//
// The temporary file is known to the interrupt handler from the moment it
// exists until it is moved into place or removed: ending signals (Ctrl-C,
// Ctrl-Break and closing the console on Windows) are held back while it is
// created and registered, and while it is moved or removed.

// Installs the handler that removes the temporary file on an ending signal.
void InstallArchiveCleanup();

// Creates `path` as a new file for reading and writing, registered for
// removal; null with the system's reason when it cannot be created (or
// exists).
FILE* CreateArchiveFile(const std::string& path, std::string* reason);

// How placing the archive ended.
enum class Placed {
  kPlaced,
  kAppeared,  // `out` was not to be replaced and something stands there now
  kFailed,    // with the system's reason
};

// Closes `file` and moves it to `out`, after which it is no longer
// registered: over what stands there when `replace`, else only where
// nothing does, in one step that refuses to replace (so that a file that
// appeared at `out` while the archive was written, made by another program,
// is never destroyed). Unless placed, the file is removed.
Placed PlaceArchiveFile(FILE* file, const std::string& path, const std::string& out, bool replace,
                        std::string* reason);

// Closes and removes the temporary file (`file` may be null).
void DropArchiveFile(FILE* file, const std::string& path);

// Removes the registered temporary file, if any, from any thread or
// handler: used when the program must end at once.
void DropRegisteredArchive();

// Cuts an open file to `size` bytes.
bool TruncateFile(FILE* file, uint64_t size);

// --- Threads -----------------------------------------------------------------

// The number of processors the program may run on (at least 1).
int ProcessorCount();

struct PackThread;
struct PackLock;  // a mutex with one condition to wait for

// Starts `run(argument)` on a new thread that ending signals never
// interrupt; null when no thread could be started.
PackThread* StartThread(void (*run)(void*), void* argument);
void JoinThread(PackThread* thread);

PackLock* MakeLock();  // null when it cannot be had
void FreeLock(PackLock* lock);
void Lock(PackLock* lock);
void Unlock(PackLock* lock);
void WaitForChange(PackLock* lock);  // called locked; returns locked
void AnnounceChange(PackLock* lock);

#endif  // KOBREX_TOOLS_PACK_FILES_H_
