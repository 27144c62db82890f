#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/ending.h"

bool OutputShowsEachPrint() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error) {
  *error = 0;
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
