// The operating-system services kobrex uses, behind one interface.
//
// platform-win32.cc implements it with the Win32 services themselves;
// platform-posix.cc gives the same behaviour on Linux. The build picks one.
// Paths are NUL-terminated byte strings in the system's multibyte code page:
// on Windows that is code page 932 and the ANSI services read them. On Linux
// the paths from the command line are UTF-8 and passed through as bytes,
// while the names of a member's folders and files, which come from the
// archive in code page 932, become UTF-8 inside the member-output calls below
// (the console and every check of the program see the stored bytes).
#ifndef KOBREX_PLATFORM_PLATFORM_H_
#define KOBREX_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

// MAX_PATH: every path buffer of the program holds this many bytes, its
// terminator included.
constexpr uint32_t kMaxPath = 260;

// The byte that separates the folders of the executable's own path
// (backslash on Windows, slash on Linux).
extern const char kNativeSeparator;

// True where relative paths on the command line are taken from the folder
// of the executable, which start-up then makes the working directory: the
// Windows rule, where an archive dropped on the program or a bare name finds
// its files beside it. False on Linux, where the program lives in a shared
// folder such as /usr/bin and a relative path means what it means for every
// other command: relative to the folder the user is in.
extern const bool kStartsInProgramFolder;

// --- Process and folders ----------------------------------------------------

// True where every file service is given a whole path, which must then fit
// kMaxPath (Windows); false where a member's files are made relative to
// their open folder (Linux).
extern const bool kWholePathsReachTheSystem;

// True where file names follow Windows's rules: a name that ends in a blank
// or a full stop is changed (they are dropped, except in paths that begin
// with "\\?\"), the device names (CON, NUL, COM1, ...) name the device in
// every folder, and some characters are refused.
extern const bool kWindowsFileNames;

// True when the file system reads the `length` bytes of the name `text`
// as characters that stand for those very bytes. On Windows the ANSI
// services convert a name to Unicode: a pair that code page 932 leaves
// unassigned becomes its default character, the same for every such pair,
// and a lead byte without its second byte is dropped or swallows the byte
// after it, so such a name reaches another file than the one it names. On
// Linux a name that does not convert keeps its bytes: always true.
bool KeepsItsBytes(const char* text, size_t length);

// Writes the full path of the running executable into `buffer` (`size`
// bytes) and returns its length, or 0 when it cannot be had or does not fit.
// On Windows the path is read as Unicode and converted to the ANSI code page
// by the program itself: when a character has no place in it, `exact` is
// set false and '?' stands for that character (never a look-alike).
uint32_t GetExecutablePath(char* buffer, uint32_t size, bool* exact);

// The command line's arguments, in place of main()'s. On Windows they are
// read as Unicode, split by the C run-time's own rules, and converted to the
// ANSI code page by the program itself; an argument with a character the
// code page lacks has '?' in its place and is marked in `exact`. On Linux
// they are main()'s, as given, all exact.
struct ProgramArguments {
  int count;
  char** values;
  bool* exact;  // one flag per argument; null when every argument is exact
};
void LoadProgramArguments(int argc, char** argv, ProgramArguments* arguments);

// Makes `folder` the working directory; failure leaves it as it was.
void SetWorkingDirectory(const char* folder);

// Copies a NUL-terminated string, terminator included.
void CopyString(char* destination, const char* source);

// True when `path` names an existing folder.
bool IsExistingFolder(const char* path);

// Creates one folder; false when it was not created (it exists already, its
// parent is missing, the name is refused).
bool CreateFolder(const char* path);

// Removes an empty folder; false when it was not removed.
bool RemoveFolder(const char* path);

// True when `byte` leads a double-byte character of the multibyte code page.
bool IsLeadByte(unsigned char byte);

// --- Archive file -----------------------------------------------------------

// Opens an existing file for reading in binary mode ("rb"); null on failure.
FILE* OpenFileForReading(const char* path);

// 64-bit positioning, so that archives of up to 4 GiB - 1 are reached whole.
bool SeekFileTo(FILE* file, uint64_t offset);
bool MeasureFile(FILE* file, uint64_t* size);

// Reads exactly `size` bytes at `offset` (pread on Linux: one call, and no
// seek); false unless all were read. The read position of `file` is left
// undefined.
bool ReadFileAt(FILE* file, uint64_t offset, void* buffer, size_t size);

// --- Member output: folders and files below the destination ---------------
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

// A folder of the destination, held for making entries in it.
struct OutputFolder {
  int descriptor;       // Linux: an open descriptor of the folder, -1 for none
  char path[kMaxPath];  // Windows: its path, empty or ending in a separator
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

// Moves the closed temporary file `temporary` over `name` in `folder`,
// replacing a file or link there; once moved it is no temporary file any
// more.
bool MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name);

// Removes the temporary file `name` of `folder` and forgets it.
void RemoveTemporaryFile(const OutputFolder& folder, const char* name);

// Removes the folder `name` of `parent`, the last one recorded as made for
// the member in progress, and forgets it; a folder that holds something
// stays.
void RemoveMadeFolder(const OutputFolder& parent, const char* name);

// The member is complete: the folders made for it are kept, and forgotten.
void KeepMadeFolders();

// The name that one folder or file of a member (a component of its name,
// no separator in it) has in the file system, in `native`, which holds
// kNativeNameSize bytes: on Linux its code page 932 characters in UTF-8 (its
// bytes as they are when it is not code page 932 throughout), on Windows its
// bytes. The member-output calls above name what they make this way.
constexpr size_t kNativeNameSize = 3 * kMaxPath;
const char* MemberNameOnDisk(const char* name, char* native);

// Holds back the ending signals until the matching release (calls nest), so
// that a step and the records the handler reads change together.
void HoldEndingSignals();
void ReleaseEndingSignals();

// Gives `job(context)` to the output thread, which runs the jobs one at a
// time in the order given, and returns without waiting for it, unless
// kOutputJobQueue jobs are waiting or running already: then it returns once
// one of them has ended. So when it returns, every job given more than
// kOutputJobQueue jobs before this one has ended. Where there is no output
// thread, runs the job before returning.
constexpr int kOutputJobQueue = 8;
void RunOutputJob(void (*job)(void*), void* context);

// Returns once every job given has ended.
void WaitForOutputJob();

// --- Files of kobrex-pack -----------------------------------------------------

// Creates `path` as a new file for writing in binary mode ("wb"), failing
// when something of that name exists already.
FILE* CreateNewFile(const char* path);

// Moves the complete file `from` over `to`, replacing a file there.
bool MoveFileOver(const char* from, const char* to);

// Copies up to `size` bytes of `from`, starting at `offset`, to the end of
// what was written to `to`, inside the system where it can (copy_file_range
// on Linux, when both files' file systems allow it). Returns the bytes
// copied: fewer, down to 0, when the system has no such copy or it stopped
// (the caller goes on with reads and writes, which tell the reason). The
// read position of `from` is left undefined.
uint64_t CopyFileBytes(FILE* from, uint64_t offset, FILE* to, uint64_t size);

// Removes a file; false when it could not be removed.
bool RemoveFile(const char* path);

// A number that no one can foresee (the system's random numbers), for naming
// temporary files.
uint64_t RandomNumber();

// --- Ending signals -----------------------------------------------------------

// Handles every signal that ends the run (Linux: SIGHUP, SIGINT, SIGQUIT,
// SIGPIPE, SIGTERM, each unless it was ignored when the program started;
// Windows: Ctrl-C, Ctrl-Break and the console's close, log-off and
// shut-down): removes the member's temporary file and the folders made for
// it, and the file announced with SetPendingFile, then ends the process
// with status 128 + the signal's number (130 on Windows).
void InstallInterruptHandler();

// --- Standard output and standard error -------------------------------------

// True when standard output is a console that shows each print as it is
// made (Windows, whose console the C run-time writes unbuffered); written
// to a file or a pipe, and on Linux, a line leaves whole.
bool OutputShowsEachPrint();

enum class StandardStream { kOutput, kError };

// Writes all `size` bytes to the stream, waiting while it is slow; false,
// with the system's error number in *error, when they could not all be
// written. A write to standard output that cannot go on (a pipe whose reader
// has stopped reading) is given up, false with EINTR, as soon as an ending
// signal waits to be handled or the run is ending: the handler then never
// waits on it, even where the signals are held back around the write.
bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error);

// Announces a temporary file of kobrex-pack (`path` is copied), or none when
// `path` is null.
void SetPendingFile(const char* path);

#endif  // KOBREX_PLATFORM_PLATFORM_H_
