#define _CRT_RAND_S  // rand_s, from the system's generator
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"
#include "platform/process.h"

const char kNativeSeparator = '\\';
const bool kStartsInProgramFolder = true;

// The C run-time's own splitting of the Unicode command line, the one
// main()'s arguments come from (mingw-w64's msvcrt import library has it).
struct StartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              StartupInfo* info);
extern "C" int _dowildcard;  // what the start-up code passes for the ANSI arguments

uint32_t GetExecutablePath(char* buffer, uint32_t size, bool* exact) {
  *exact = true;
  // The longest path Windows gives without the \\?\ form.
  wchar_t wide[MAX_PATH + 1];
  DWORD wide_length = GetModuleFileNameW(nullptr, wide, MAX_PATH + 1);
  // A result equal to the size means the path was cut short.
  if (wide_length == 0 || wide_length >= MAX_PATH + 1) return 0;
  char* converted = ToCodePage(wide, exact);
  if (converted == nullptr) return 0;
  size_t length = std::strlen(converted);
  bool fits = length < size;
  if (fits) std::memcpy(buffer, converted, length + 1);
  std::free(converted);
  return fits ? static_cast<uint32_t>(length) : 0;
}

void LoadProgramArguments(int argc, char** argv, ProgramArguments* arguments) {
  arguments->count = argc;
  arguments->values = argv;
  arguments->exact = nullptr;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info = {0};
  if (__wgetmainargs(&count, &wide, &environment, _dowildcard, &info) != 0 || wide == nullptr ||
      count != argc) {
    return;  // the ANSI arguments, as the start-up code made them
  }
  char** values = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  bool* exact = static_cast<bool*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(bool)));
  if (values == nullptr || exact == nullptr) return;
  for (int k = 0; k < count; ++k) {
    values[k] = ToCodePage(wide[k], &exact[k]);
    if (values[k] == nullptr) return;
  }
  // Kept for the whole run, as main()'s own are.
  arguments->values = values;
  arguments->exact = exact;
}

void SetWorkingDirectory(const char* folder) { SetCurrentDirectoryA(folder); }

void CopyString(char* destination, const char* source) { lstrcpyA(destination, source); }

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int count = static_cast<int>(info.dwNumberOfProcessors);
  return count < 1 ? 1 : count > 64 ? 64 : count;
}

uint64_t RandomNumber() {
  // The C run-time's rand_s asks the system's generator (RtlGenRandom).
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId();
  }
  return static_cast<uint64_t>(high) << 32 | low;
}
