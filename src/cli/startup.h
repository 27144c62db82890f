// What kobrex does before an archive is opened: the move into the
// executable's folder (the destination itself is the library's,
// archive/destination.h).
#ifndef KOBREX_CLI_STARTUP_H_
#define KOBREX_CLI_STARTUP_H_

// Makes the folder of the running executable the working directory, so that
// relative paths are taken relative to it. Nothing happens when its path
// holds no separator. Returns false, entering nothing, when the folder's
// name is no Unicode text (Windows), `folder` (kMaxPathBytes bytes) then
// holding it with U+FFFD in place of what does not convert, and when its
// path cannot be had at all (too long for kMaxPath), `folder` empty.
bool EnterProgramFolder(char* folder);

// True when `path` is taken from the working directory: not from a root
// ("\\", "/") nor a drive root ("C:\").
bool IsRelativePath(const char* path);

#endif  // KOBREX_CLI_STARTUP_H_
