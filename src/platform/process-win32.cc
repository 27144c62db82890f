#define _CRT_RAND_S  // rand_s, from the system's generator
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetTickCount64
#endif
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
  wide[wide_length] = L'\0';
  std::string converted = WideToUtf8(wide, exact);
  size_t length = converted.size();
  bool fits = length < size;
  if (fits) std::memcpy(buffer, converted.c_str(), length + 1);
  return fits ? static_cast<uint32_t>(length) : 0;
}

void LoadProgramArguments(int argc, char** argv, ProgramArguments* arguments) {
  arguments->count = argc;
  arguments->values = argv;
  // Kept for the whole run, as main()'s own are. Each argument stays marked
  // as not exact until it is had from the Unicode command line: the ANSI
  // ones the start-up code made are no UTF-8, and would name other files.
  bool* exact = static_cast<bool*>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(bool)));
  static bool none_exact[1] = {false};
  arguments->exact = exact != nullptr ? exact : none_exact;
  if (exact == nullptr) arguments->count = argc > 1 ? 1 : argc;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info = {0};
  if (__wgetmainargs(&count, &wide, &environment, _dowildcard, &info) != 0 || wide == nullptr ||
      count != argc || exact == nullptr) {
    return;
  }
  char** values = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (values == nullptr) return;
  // In UTF-8, as every path of the program is: exact for every argument
  // the system can hold, whatever its code page.
  for (int k = 0; k < count; ++k) {
    std::string converted = WideToUtf8(wide[k], &exact[k]);
    values[k] = static_cast<char*>(std::malloc(converted.size() + 1));
    if (values[k] == nullptr) {
      values[k] = argv[k];
      exact[k] = false;
      continue;
    }
    std::memcpy(values[k], converted.c_str(), converted.size() + 1);
  }
  arguments->values = values;
}

void SetWorkingDirectory(const char* folder) { SetCurrentDirectoryW(Utf8ToWide(folder).c_str()); }

void CopyString(char* destination, const char* source) {
  std::memmove(destination, source, std::strlen(source) + 1);
}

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

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

std::string TemporaryFolder() {
  wchar_t folder[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return ".\\";
  std::string path = WideToUtf8(folder);
  if (path.back() != '\\') path += '\\';
  return path;
}

void ReserveStandardStreams() {}
