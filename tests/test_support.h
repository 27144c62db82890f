// Helpers for tests that run the real programs as a user would: fresh
// folders, files as bytes, and a child process whose standard output and
// exit status are captured.
#ifndef KOBREX_TESTS_TEST_SUPPORT_H_
#define KOBREX_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The separator of the system's paths, and the line end of its text output.
extern const char kSep;
extern const char* const kNewline;

struct RunResult {
  int exit_code = -1;  // 128 + signal number when a signal ended the process
  std::string out;     // standard output, as bytes
  std::string err;     // standard error, as bytes, and the time limit's report
  bool timed_out = false;  // ended by the time limit
};

// Limits for a child process; 0 is none. `memory` caps its address space on
// Linux and its committed memory on Windows (a job object; Wine accepts the
// limit but does not enforce it); `file_size` caps the size of any file it
// writes (Linux), as `ulimit -f` does: SIGXFSZ at its default, which the
// programs must ignore themselves for a write beyond it to fail as on a
// full disk rather than end the process. A child still running after `seconds` is
// ended, and says so in `err`: a hung program fails its test instead of
// holding up the suite.
struct RunLimits {
  uint64_t memory = 0;
  uint64_t file_size = 0;
  uint32_t seconds = 600;
  // Standard output refuses every write, as a full disk does (Linux:
  // /dev/full; Windows: a file handle open for reading only). RunResult::out
  // is then empty.
  bool unwritable_output = false;
  // The locale the child runs in (LC_ALL, Linux): the C locale unless one is
  // named, so that what the programs print does not depend on the
  // environment the tests were started in.
  std::string locale;
};

// What RunResult::err says of a child ended by the time limit.
std::string TimedOutReport(uint32_t seconds);

// Runs `program` with `args` in the folder `cwd` and waits for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunLimits& limits = RunLimits());

// Linux only: starts the program with its standard output going to the file
// `output` (discarded when empty) and returns its process id; FinishProgram
// sends it `signal_number` (0 for none), waits for it and returns its exit
// status (128 + signal number for a signal's end). The child starts with
// every signal at its default action, whatever this process ignores.
// `by_signal`, when given, tells whether the signal ended it (the process
// did not exit by itself).
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::string& output = std::string());
int FinishProgram(int process, int signal_number, bool* by_signal = nullptr);
// Waits up to `seconds` for the process to end; false, with the process
// killed and reaped, when it had not. Its status goes to `status` as
// FinishProgram gives it.
bool AwaitProgram(int process, uint32_t seconds, int* status, bool* by_signal = nullptr);

// True when the programs were built with AddressSanitizer, which needs more
// address space than any cap leaves.
bool BuiltWithAddressSanitizer();

// A new empty folder below the system's temporary folder.
std::string MakeTempFolder();
void RemoveTree(const std::string& path);
bool MakeFolder(const std::string& path);
// A symbolic link at `link` to the folder or file `target` (on Windows a
// reparse point); false when this system or user may not make one.
bool MakeLink(const std::string& target, const std::string& link, bool to_folder);
// True when `path` itself is a symbolic link or reparse point.
bool IsLink(const std::string& path);
bool CopyFileTo(const std::string& from, const std::string& to);
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// Opens a file as std::fopen does; on Windows the path is code page 932,
// as every path of the tests (see Wide).
FILE* OpenFile(const std::string& path, const char* mode);
bool WriteBytes(const std::string& path, const std::string& bytes);
// Everything left in `file`, which is then closed.
std::string ReadAndClose(FILE* file);
// The file's bytes, or `missing` when it cannot be read.
std::string ReadBytes(const std::string& path, const std::string& missing = "<missing>");

// Every file and folder below `root`, as paths relative to it joined with
// '/', folders ending in '/', sorted bytewise.
std::vector<std::string> ListTree(const std::string& root);

// `a` and `b` joined with the system's separator.
std::string Join(const std::string& a, const std::string& b);

// `text` with each "\n" turned into the system's line end.
std::string Lines(const std::string& text);

// The kobrex program that this build made.
std::string BuiltProgram(const char* build_path);

// The project's own files `files` (paths below the source folder, '/'
// between folders), one after another: real text for the coders to work
// on. `missing` names each file that could not be read, so that a renamed
// file fails the test rather than leave it a smaller sample.
std::string SourceText(const std::vector<std::string>& files, std::string* missing);

// Makes a process of this test program able to find its own files even when
// the working directory changes: the absolute form of `path`.
std::string AbsolutePath(const std::string& path);

#ifdef _WIN32
// Windows: a test's paths are code page 932 bytes, like the archives' names
// and the programs' lines in a file or a pipe, whatever the system's code
// page, so that every test means the same on every Windows locale: `bytes`
// read in code page 932, and back.
std::wstring Wide(const std::string& bytes);
std::string Narrow(const std::wstring& wide);
// RunProgram with the command line, program and folder as Unicode, for
// names that the ANSI code page cannot spell.
RunResult RunProgramWide(const std::wstring& program, const std::vector<std::wstring>& args,
                         const std::wstring& cwd, const RunLimits& limits = RunLimits());
// RemoveTree of a path the ANSI code page cannot spell.
void RemoveTreeWide(const std::wstring& path);
// WriteBytes, ReadBytes and ListTree for paths as Unicode, so that a test
// means the same whatever the system's code page ('/' after a folder's name
// and between names in ListTreeWide).
bool WriteWide(const std::wstring& path, const std::string& bytes);
std::string ReadWide(const std::wstring& path);
std::vector<std::wstring> ListTreeWide(const std::wstring& root);
#endif

#endif  // KOBREX_TESTS_TEST_SUPPORT_H_
