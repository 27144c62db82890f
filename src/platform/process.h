// The running program as the operating system sees it: its own path, its
// arguments, its working directory, the processors it may use, and random
// numbers.
#ifndef KOBREX_PLATFORM_PROCESS_H_
#define KOBREX_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>

// The byte that separates the folders of the system's paths (backslash on
// Windows, slash on Linux).
extern const char kNativeSeparator;

// True where relative paths on the command line are taken from the folder
// of the executable, which start-up then makes the working directory: the
// Windows rule, where an archive dropped on the program or a bare name finds
// its files beside it. False on Linux, where the program lives in a shared
// folder such as /usr/bin and a relative path means what it means for every
// other command: relative to the folder the user is in.
extern const bool kStartsInProgramFolder;

// Writes the full path of the running executable into `buffer` (`size`
// bytes) and returns its length, or 0 when it cannot be had or does not fit.
// On Windows the path is read as Unicode and given in UTF-8; `exact` is set
// false only for a name that is no Unicode text (a half of a surrogate pair
// alone), which no UTF-8 spells.
uint32_t GetExecutablePath(char* buffer, uint32_t size, bool* exact);

// The command line's arguments, in place of main()'s. On Windows they are
// read as Unicode, split by the C run-time's own rules, and given in UTF-8,
// whatever the system's code page; an argument that is no Unicode text (a
// half of a surrogate pair alone) is marked in `exact`. On Linux they are
// main()'s, as given, all exact.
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

// The number of processors the program may run on (taskset, a container's
// share), at least 1 and at most 64.
int ProcessorCount();

// A number that no one can foresee (the system's random numbers), for naming
// temporary files.
uint64_t RandomNumber();

// Milliseconds from some fixed moment, never going back: for telling how
// long work has taken.
uint64_t MonotonicMilliseconds();

// The folder temporary files of the program's own go to (TMPDIR or /tmp on
// Linux, the user's temporary folder on Windows), ending in a separator.
std::string TemporaryFolder();

// Opens the null device, for reading only, on each of standard input,
// output and error that the program was started without (Linux: a closed
// descriptor 0, 1 or 2), before anything else is opened: no file the
// program opens then takes a standard stream's number, and a write to a
// stream that is not there fails as a write, with its reason. Once, at the
// start of a program; nothing to do on Windows.
void ReserveStandardStreams();

#endif  // KOBREX_PLATFORM_PROCESS_H_
