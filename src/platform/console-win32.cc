#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/ending.h"

namespace {

bool IsConsole(StandardStream stream) {
  // Asked between a failure and its reason (a member's line is printed
  // before the reason is taken): the last error stays the failure's.
  DWORD kept = GetLastError();
  DWORD mode = 0;
  bool console = GetConsoleMode(GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                                               : STD_ERROR_HANDLE),
                                &mode) != 0;
  SetLastError(kept);
  return console;
}

// The UTF-8 lines of a console, through its wide output: Japanese shows
// whatever the console's code page. A newline is the console's CR LF.
bool WriteToConsole(StandardStream stream, const char* bytes, size_t size, int* error) {
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
  std::wstring wide;
  std::wstring converted(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), &converted[0], length);
  }
  for (wchar_t unit : converted) {
    if (unit == L'\n') wide.push_back(L'\r');
    wide.push_back(unit);
  }
  HANDLE console =
      GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  const wchar_t* at = wide.c_str();
  DWORD left = static_cast<DWORD>(wide.size());
  // A console can stop taking output (a selection being made in it): the
  // handler does not wait on that past a second either.
  BeginStandardOutputWrite();
  bool written_all = true;
  while (left > 0 && written_all) {
    // In pieces older consoles take (their buffer is 64 KiB), never
    // parting a surrogate pair.
    DWORD piece = left > 8192 ? 8192 : left;
    if (piece < left && at[piece - 1] >= 0xD800 && at[piece - 1] <= 0xDBFF) --piece;
    DWORD written = 0;
    written_all = WriteConsoleW(console, at, piece, &written, nullptr) && written > 0;
    at += written;
    left -= written;
  }
  EndStandardOutputWrite();
  if (!written_all) *error = EIO;
  return written_all;
}

}  // namespace

bool OutputShowsEachPrint() { return IsConsole(StandardStream::kOutput); }

bool StreamIsConsole(StandardStream stream) { return IsConsole(stream); }

bool WriteStandardOutputData(const void* bytes, size_t size, int* error) {
  *error = 0;
  // Straight to the handle: no text mode of the C run-time between, which
  // would turn each 0x0A into 0D 0A.
  std::fflush(stdout);
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  const char* at = static_cast<const char*>(bytes);
  BeginStandardOutputWrite();
  bool written_all = true;
  while (size > 0 && written_all) {
    DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    written_all = WriteFile(handle, at, piece, &written, nullptr) && written > 0;
    at += written;
    size -= written;
  }
  EndStandardOutputWrite();
  if (!written_all) {
    DWORD code = GetLastError();
    *error = code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ? EPIPE
             : code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? ENOSPC
                                                                         : EIO;
  }
  return written_all;
}

bool StreamTakesUtf8(StandardStream stream) { return IsConsole(stream); }

bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error) {
  *error = 0;
  // A console's lines are UTF-8 once the encoding is chosen (it is chosen
  // for a console only); bytes written before are the program's own.
  if (WritesUtf8(stream)) return WriteToConsole(stream, bytes, size, error);
  FILE* file = stream == StandardStream::kOutput ? stdout : stderr;
  BeginStandardOutputWrite();
  errno = 0;
  bool written = std::fwrite(bytes, 1, size, file) == size;
  // Out at once: a console event ends the run without writing what the C
  // run-time still holds for a file or a pipe.
  if (std::fflush(file) != 0) written = false;
  if (!written) *error = errno != 0 ? errno : EIO;
  EndStandardOutputWrite();
  return written;
}
