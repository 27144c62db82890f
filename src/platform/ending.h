// Ending signals (Linux: SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM and the
// others whose default ends a process; Windows: Ctrl-C, Ctrl-Break and the
// console's close, log-off and shut-down): one clean-up for every program.
// It removes what the records below name (a member's temporary file and the
// folders made for it, kobrex-pack's temporary archive), then ends the
// process: on Linux by the signal itself, so that a caller sees an
// interrupted command; on Windows with status 130.
//
// The records are changed only with the ending signals held back, so that
// the handler never reads one half made; the member-output and archive-file
// services keep them. Until a program installs the handler, holding back
// and the records do nothing: the library, in another program's process,
// leaves that program's signals alone and may run on several threads.
#ifndef KOBREX_PLATFORM_ENDING_H_
#define KOBREX_PLATFORM_ENDING_H_

// Handles every ending signal, each unless it was ignored when the program
// started (nohup, a background job of a shell without job control), and
// makes a write past a file-size limit fail like a full disk rather than
// end the run (SIGXFSZ ignored).
void InstallEndingHandler();

// Holds back the ending signals until the matching release (calls nest), so
// that a step and the records the handler reads change together.
void HoldEndingSignals();
void ReleaseEndingSignals();

// True when the run is ending: the handler has begun, or an ending signal
// waits to be let in on this thread. A wait that may never end (a write to
// a reader that stopped reading) is given up then.
bool RunIsEnding();

// Around a write to standard output: on Windows a handler that finds the
// records held by such a write does not wait for it past a second, the
// records being settled by then. Nothing on Linux, where such a write gives
// itself up (RunIsEnding).
void BeginStandardOutputWrite();
void EndStandardOutputWrite();

// Around starting a thread: the ending signals are held back on the caller,
// so that the new thread starts with them held; they are the main thread's
// to take, and its handler the one that runs.
void BeginThreadStart();
void EndThreadStart();

// True when a SIGPIPE raised by a write ends the run (Linux: neither ignored
// nor held back since the program started), read before any thread starts.
bool BrokenPipeEndsTheRun();

// --- The records -----------------------------------------------------------------
// Each called with the ending signals held. A place is a folder's
// descriptor and a name in it (Linux), or a whole path (Windows, `folder`
// unused).

// The temporary file of the member in progress, and on Windows its open
// handle (the handler closes it so that the file can go).
void RecordTemporaryFile(int folder, const char* name, void* handle);
void ForgetTemporaryHandle();
void ForgetTemporaryFile();

// A folder made for the member in progress, in the order made.
void RecordMadeFolder(int parent, const char* name);
void ForgetLastMadeFolder();
void ForgetMadeFolders();

// kobrex-pack's temporary archive, a whole path, shorter than
// kArchiveRecordSize (Linux: bytes; Windows: UTF-16 units); the archive
// services refuse a longer one before making it.
constexpr unsigned kArchiveRecordSize = 4096;
void RecordArchiveFile(const char* path);
void ForgetArchiveFile();

// Removes the recorded archive at once, without ending: for a program that
// ends by itself on a failure it cannot go on from (memory exhausted).
void RemoveRecordedArchive();

#endif  // KOBREX_PLATFORM_ENDING_H_
