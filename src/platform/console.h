// What the programs print, and whether it arrived.
//
// Everything a program prints goes through here, so that a write that
// fails (a full disk under `> listing.txt`, /dev/full, a closed pipe whose
// SIGPIPE is ignored) is noticed wherever it happens and told at the end,
// with the system's reason, in a non-zero exit status.
//
// Standard output leaves a whole line at a time, when the line ends (or, in
// the at-once mode, each print as it is made); standard error at once. A
// line is written whole even when standard output is slow, except when the
// run is being ended by a signal: then a line that cannot go out is given
// up rather than waited for (see WriteStandardStream).
#ifndef KOBREX_PLATFORM_CONSOLE_H_
#define KOBREX_PLATFORM_CONSOLE_H_

#include <cstdarg>
#include <cstddef>

enum class OutputMode {
  kWholeLines,  // a line leaves when it ends
  kAtOnce,      // each print leaves as it is made (the Windows console's way)
};
void SetOutputMode(OutputMode mode);

// Formatted text for standard output; the format is one of the program's own
// texts, never an argument.
void PrintOut(const char* format, ...);
void PrintOutV(const char* format, va_list args);
void WriteOut(const char* bytes, size_t size);

// Writes what standard output still holds (an unended line); false when
// anything written to it so far failed.
bool FlushOut();

// Formatted text for standard error, written at once.
void PrintErr(const char* format, ...);
void PrintErrV(const char* format, va_list args);

// --- The system's side ---------------------------------------------------------

enum class StandardStream { kOutput, kError };

// Writes all `size` bytes to the stream, waiting while it is slow; false,
// with the system's error number in *error, when they could not all be
// written. A write to standard output that cannot go on (a pipe whose reader
// has stopped reading) is given up, false with EINTR, as soon as the run is
// ending (RunIsEnding): the ending-signal handler then never waits on it,
// even where the signals are held back around the write.
bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error);

// True when standard output is a console that shows each print as it is
// made (Windows, whose console the C run-time writes unbuffered); written
// to a file or a pipe, and on Linux, a line leaves whole.
bool OutputShowsEachPrint();

// Ends the program's output: writes what is left, and when anything could
// not be written to standard output says so on standard error
// ("<program>: standard output: <reason>"). Returns `status`, made 1 where it
// was 0 when either stream failed.
int EndOutput(const char* program, int status);

#endif  // KOBREX_PLATFORM_CONSOLE_H_
