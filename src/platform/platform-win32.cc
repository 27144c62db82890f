// The platform services on Windows: the Win32 services themselves, with the
// ANSI code page deciding which bytes lead double-byte characters.
#define _CRT_RAND_S  // rand_s, from the system's generator
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/path_bytes.h"
#include "platform/platform.h"

const char kNativeSeparator = '\\';
const bool kStartsInProgramFolder = true;
const bool kWindowsFileNames = true;
const bool kWholePathsReachTheSystem = true;

// The C run-time's own splitting of the Unicode command line, the one
// main()'s arguments come from (mingw-w64's msvcrt import library has it).
struct StartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              StartupInfo* info);
extern "C" int _dowildcard;  // what the start-up code passes for the ANSI arguments

namespace {

// What the console control handler removes. The handler runs on a thread of
// its own, so the records are guarded by a lock that exists before main()
// runs; holding the ending signals is holding that lock (it nests).
struct PendingLock {
  PendingLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
} pending_lock;
constexpr int kMaxMadeFolders = kMaxPath / 2;
struct PendingOutput {
  char temp_path[kMaxPath];
  bool temp_valid;
  HANDLE temp_handle;                       // while it is open, else INVALID_HANDLE_VALUE
  char folders[kMaxMadeFolders][kMaxPath];  // made for the member, in order
  int folder_count;
  char path[kMaxPath];  // a whole-path temporary file (kobrex-pack)
  bool path_valid;
} pending = {{}, false, INVALID_HANDLE_VALUE, {}, 0, {}, false};

// Set while standard output is written to. A member's "ok" is written with
// the lock held, its records settled already; should standard output not
// take it (a pipe nobody reads), the handler must not wait for the lock
// for ever.
volatile LONG writing_output = 0;

// Takes the lock for the handler: at once in the common case, after the few
// calls a step holds it for otherwise. Only a holder stuck writing standard
// output is not waited for past a second; its records are settled.
bool TakeLockForHandler() {
  for (int waited_ms = 0;; ++waited_ms) {
    if (TryEnterCriticalSection(&pending_lock.section)) return true;
    if (waited_ms >= 1000 && writing_output != 0) return false;
    Sleep(1);
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  TakeLockForHandler();
  // The file is open with FILE_SHARE_DELETE: deleting it marks it, and it
  // goes once its handle is closed. That is done here rather than by the
  // end of the process, so that its folder is empty and can be removed
  // below. The main thread may be writing through the handle: its write
  // then fails, and whatever it does next waits for the lock, which is
  // never released.
  if (pending.temp_valid) {
    DeleteFileA(pending.temp_path);
    if (pending.temp_handle != INVALID_HANDLE_VALUE) CloseHandle(pending.temp_handle);
  }
  if (pending.path_valid) DeleteFileA(pending.path);
  for (int k = pending.folder_count; k > 0; --k) RemoveDirectoryA(pending.folders[k - 1]);
  // TerminateProcess, not ExitProcess: the main thread may hold the stream
  // locks that an orderly exit would wait for.
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}

// `folder`'s path followed by `name`, in `path` (kMaxPath bytes); false when
// it does not fit.
bool JoinInFolder(const OutputFolder& folder, const char* name, char* path) {
  size_t folder_length = std::strlen(folder.path);
  size_t name_length = std::strlen(name);
  if (folder_length + name_length >= kMaxPath) return false;
  std::memcpy(path, folder.path, folder_length);
  std::memcpy(path + folder_length, name, name_length + 1);
  return true;
}

// A stream for a handle that is open for writing; the handle is closed when
// no stream can be had.
FILE* WritingStream(HANDLE handle) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    return nullptr;
  }
  // A member is written with one write of its whole buffer.
  setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

bool IsLeadByte(unsigned char value) { return IsDBCSLeadByte(value) != 0; }

namespace {

// `text` in the ANSI code page (932 on the Windows these archives come
// from), in a new buffer, or null when there is no memory. No best-fit
// look-alike is ever put in: a character the code page lacks becomes '?',
// and `exact` is set false.
char* ToCodePage(const wchar_t* text, bool* exact) {
  BOOL used_default = FALSE;
  int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, "?",
                                 &used_default);
  char* converted = size > 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(size))) : nullptr;
  if (converted == nullptr) return nullptr;
  used_default = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, converted, size, "?",
                      &used_default);
  *exact = used_default == FALSE;
  return converted;
}

}  // namespace

bool KeepsItsBytes(const char* text, size_t length) {
  if (length == 0) return true;
  if (length >= kMaxPath) return false;
  // As the ANSI services read it, and back as the folder listings give it:
  // a name that comes back as other bytes named another file.
  wchar_t wide[kMaxPath];
  int wide_length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, kMaxPath);
  if (wide_length <= 0) return false;
  char back[2 * kMaxPath];
  int back_length =
      WideCharToMultiByte(CP_ACP, 0, wide, wide_length, back, sizeof back, nullptr, nullptr);
  return back_length == static_cast<int>(length) && std::memcmp(back, text, length) == 0;
}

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

bool IsExistingFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool RemoveFolder(const char* path) { return RemoveDirectoryA(path) != 0; }

const char* MemberNameOnDisk(const char* name, char* native) {
  lstrcpynA(native, name, static_cast<int>(kNativeNameSize));
  return native;
}

FILE* OpenFileForReading(const char* path) {
  if (IsExistingFolder(path)) return nullptr;
  FILE* file = std::fopen(path, "rb");
  // The archive is read in a few large reads at chosen offsets: straight
  // into the reader's buffers, with no buffer of the stream's own between.
  if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool SeekFileTo(FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool MeasureFile(FILE* file, uint64_t* size) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  __int64 end = _ftelli64(file);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return _fseeki64(file, 0, SEEK_SET) == 0;
}

bool ReadFileAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
  return SeekFileTo(file, offset) && std::fread(buffer, 1, size, file) == size;
}

bool OpenDestinationFolder(const char* prefix, OutputFolder* folder) {
  folder->descriptor = -1;
  folder->path[0] = '\0';
  if (std::strlen(prefix) >= kMaxPath) return false;
  // The prefix as typed: it may run through links.
  if (prefix[0] != '\0' && !IsExistingFolder(prefix)) return false;
  lstrcpyA(folder->path, prefix);
  return true;
}

FolderStep OpenMemberFolder(const OutputFolder& parent, const char* name, OutputFolder* child) {
  child->descriptor = -1;
  child->path[0] = '\0';
  char path[kMaxPath];
  // Room for the separator that follows the folder's name.
  if (!JoinInFolder(parent, name, path) || std::strlen(path) + 1 >= kMaxPath) {
    return FolderStep::kFailed;
  }
  FolderStep step = FolderStep::kOpened;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    HoldEndingSignals();
    bool made = CreateDirectoryA(path, nullptr) != 0;
    if (made && pending.folder_count < kMaxMadeFolders) {
      lstrcpyA(pending.folders[pending.folder_count++], path);
    }
    ReleaseEndingSignals();
    if (!made) return FolderStep::kFailed;
    step = FolderStep::kMade;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FolderStep::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderStep::kFailed;
  }
  lstrcpyA(child->path, path);
  AppendSeparator(child->path);
  return step;
}

void CloseOutputFolder(OutputFolder* folder) { folder->path[0] = '\0'; }

FILE* CreateTemporaryFile(const OutputFolder& folder, const char* name, bool* name_taken) {
  *name_taken = false;
  char path[kMaxPath];
  if (!JoinInFolder(folder, name, path)) return nullptr;
  // Created and recorded in one step, with its handle, for the handler.
  HoldEndingSignals();
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  FILE* file = nullptr;
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  } else if ((file = WritingStream(handle)) == nullptr) {
    DeleteFileA(path);  // no stream for it: the handle is closed already
  } else {
    lstrcpyA(pending.temp_path, path);
    pending.temp_valid = true;
    pending.temp_handle = handle;
  }
  ReleaseEndingSignals();
  return file;
}

bool CloseTemporaryFile(FILE* file) {
  HoldEndingSignals();
  bool closed = std::fclose(file) == 0;
  pending.temp_handle = INVALID_HANDLE_VALUE;
  ReleaseEndingSignals();
  return closed;
}

bool MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name) {
  char from[kMaxPath];
  char to[kMaxPath];
  if (!JoinInFolder(folder, temporary, from) || !JoinInFolder(folder, name, to)) return false;
  HoldEndingSignals();
  bool moved = MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
  if (moved) pending.temp_valid = false;
  ReleaseEndingSignals();
  return moved;
}

void RemoveTemporaryFile(const OutputFolder& folder, const char* name) {
  char path[kMaxPath];
  HoldEndingSignals();
  if (JoinInFolder(folder, name, path)) DeleteFileA(path);
  pending.temp_valid = false;
  ReleaseEndingSignals();
}

void RemoveMadeFolder(const OutputFolder& parent, const char* name) {
  char path[kMaxPath];
  HoldEndingSignals();
  if (JoinInFolder(parent, name, path)) RemoveDirectoryA(path);
  if (pending.folder_count > 0) --pending.folder_count;
  ReleaseEndingSignals();
}

void KeepMadeFolders() {
  HoldEndingSignals();
  pending.folder_count = 0;
  ReleaseEndingSignals();
}

void HoldEndingSignals() { EnterCriticalSection(&pending_lock.section); }

void ReleaseEndingSignals() { LeaveCriticalSection(&pending_lock.section); }

// Jobs run on the caller's thread: each member is written before the next
// is decoded.
void RunOutputJob(void (*job)(void*), void* context) { job(context); }

void WaitForOutputJob() {}

FILE* CreateNewFile(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return WritingStream(handle);
}

bool MoveFileOver(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

uint64_t CopyFileBytes(FILE*, uint64_t, FILE*, uint64_t) {
  return 0;  // no such copy: the caller reads and writes
}

bool RemoveFile(const char* path) { return DeleteFileA(path) != 0; }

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

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void SetPendingFile(const char* path) {
  HoldEndingSignals();
  pending.path_valid = path != nullptr && std::strlen(path) < kMaxPath;
  if (pending.path_valid) lstrcpyA(pending.path, path);
  ReleaseEndingSignals();
}

bool OutputShowsEachPrint() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error) {
  *error = 0;
  FILE* file = stream == StandardStream::kOutput ? stdout : stderr;
  InterlockedIncrement(&writing_output);
  errno = 0;
  bool written = std::fwrite(bytes, 1, size, file) == size;
  // Out at once: a console event ends the run without writing what the C
  // run-time still holds for a file or a pipe.
  if (std::fflush(file) != 0) written = false;
  if (!written) *error = errno != 0 ? errno : EIO;
  InterlockedDecrement(&writing_output);
  return written;
}
