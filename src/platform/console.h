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
//
// What is printed is made for the reader: each stream is written either in
// the original bytes (the texts in code page 932, names and paths as their
// bytes, a system path on Windows in code page 932) or in UTF-8, one
// encoding for every line of a stream. On Linux a UTF-8 locale
// (nl_langinfo(CODESET)) gets UTF-8, any other the original bytes; on
// Windows a console gets its lines as Unicode (UTF-8 here, written through
// the console's wide output), a file or a pipe the original bytes. The formats are the programs' own texts and are converted here;
// each %s argument is made for its stream by the caller, with Shown().
#ifndef KOBREX_PLATFORM_CONSOLE_H_
#define KOBREX_PLATFORM_CONSOLE_H_

#include <cstdarg>
#include <cstddef>
#include <string>

enum class OutputMode {
  kWholeLines,  // a line leaves when it ends
  kAtOnce,      // each print leaves as it is made (the Windows console's way)
};
void SetOutputMode(OutputMode mode);

enum class StandardStream { kOutput, kError };

// Decides, for each stream, whether it is written in UTF-8: once, at the
// start of a program, before anything is printed.
void ChooseOutputEncoding();

// Every text in UTF-8, whatever the streams are: for the library, whose
// texts go to its callers, never to a console.
void ChooseUtf8Text();

// True when `stream` is written in UTF-8.
bool WritesUtf8(StandardStream stream);

// What a piece of text is, for the encoding it is shown in.
enum class TextKind {
  kText,  // one of the programs' texts: code page 932 (ASCII included)
  kPath,  // a path as the system spells it (the command line, a folder's files,
          // the system's reasons): UTF-8 (Linux: the bytes as given)
  kName,  // a member's name or path below the destination, code page 932 bytes,
          // shown as its file is named: each folder and file converted whole
          // or kept as its bytes (MemberNameOnDisk), its separators as stored
};

// `text` as `stream` shows it.
std::string Shown(const char* text, TextKind kind, StandardStream stream = StandardStream::kOutput);

// Formatted text for standard output; the format is one of the program's own
// texts, never an argument.
void PrintOut(const char* format, ...);
void PrintOutV(const char* format, va_list args);
void WriteOut(const char* bytes, size_t size);

// Writes what standard output still holds (an unended line); false when
// anything written to it so far failed.
bool FlushOut();

// Formatted text for standard error, written at once. A progress line on
// it is cleared first.
void PrintErr(const char* format, ...);
void PrintErrV(const char* format, va_list args);

// `format` and its arguments as `stream` shows them, for text that is held
// before it is written (WriteOut, or PrintErr("%s")): the format converted
// as PrintOut and PrintErr convert it.
std::string Formatted(StandardStream stream, const char* format, ...);

// Data for standard output (kobrex -c, kobrex-pack writing to "-"): bytes as
// they are, never converted, in binary mode on Windows. False when they could
// not all be written; the failure is told at the end like any other on
// standard output.
bool WriteOutBytes(const void* bytes, size_t size);

// --- A progress line -------------------------------------------------------------

// True when `stream` is a terminal (Windows: a console).
bool StreamIsTerminal(StandardStream stream);

// Shows `text` as the one progress line on standard error, over the one
// shown before; ClearProgress removes it. Both do nothing unless standard
// error is a terminal.
void ShowProgress(const std::string& text);
void ClearProgress();

// --- The system's side ---------------------------------------------------------

// Writes all `size` bytes to the stream, waiting while it is slow; false,
// with the system's error number in *error, when they could not all be
// written. A write to standard output that cannot go on (a pipe whose reader
// has stopped reading) is given up, false with EINTR, as soon as the run is
// ending (RunIsEnding): the ending-signal handler then never waits on it,
// even where the signals are held back around the write.
bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error);

// True when `stream` is to be written in UTF-8: on Linux in a UTF-8 locale,
// on Windows when it is a console.
bool StreamTakesUtf8(StandardStream stream);

// True when `stream` is a terminal or a console.
bool StreamIsConsole(StandardStream stream);

// Writes `size` bytes to standard output as they are (binary on Windows,
// also to a console); false with the system's error number in *error. An
// ending run gives the write up as WriteStandardStream does.
bool WriteStandardOutputData(const void* bytes, size_t size, int* error);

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
