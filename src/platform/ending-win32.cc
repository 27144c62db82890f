#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetTickCount64
#endif
// Console events on Windows: the handler runs on a thread of its own, so
// the records are guarded by a lock that exists before main() runs;
// holding the ending signals is holding that lock (it nests). Paths come
// in UTF-8 and are recorded as the wide services take them, so that the
// handler only copies and calls.
#include <windows.h>

#include <cstring>

#include "common/max_path.h"
#include "platform/ending.h"

namespace {

struct RecordLock {
  RecordLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
} record_lock;

// Every path a member's output names is shorter than kMaxPath in code page
// 932, so in UTF-16 units too.
constexpr int kMaxMadeFolders = kMaxPath / 2;
struct Records {
  wchar_t temp_path[kMaxPath];
  bool temp_valid;
  HANDLE temp_handle;                          // while it is open, else INVALID_HANDLE_VALUE
  wchar_t folders[kMaxMadeFolders][kMaxPath];  // made for the member, in order
  int folder_count;
  wchar_t archive[kArchiveRecordSize];  // kobrex-pack's temporary archive
  bool archive_valid;
} records = {{}, false, INVALID_HANDLE_VALUE, {}, 0, {}, false};

volatile LONG ending = 0;

// Set once a program installs the handler. Without it (the library in
// another program's process) nothing is recorded and nothing held back.
volatile LONG installed = 0;

// Set while standard output is written to. A member's "ok" is written with
// the lock held, its records settled already; should standard output not
// take it (a pipe nobody reads), the handler must not wait for the lock
// for ever.
volatile LONG writing_output = 0;

// Takes the lock for the handler: at once in the common case, after the few
// calls a step holds it for otherwise. Only a holder stuck writing standard
// output is not waited for past a second, by the clock (a Sleep(1) may last
// 16 ms), well within the five seconds Windows gives a handler at the
// console's close; its records are settled.
void TakeLockForHandler() {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (TryEnterCriticalSection(&record_lock.section)) return;
    if (GetTickCount64() - start >= 1000 && writing_output != 0) return;
    Sleep(1);
  }
}

// `name` (UTF-8) in UTF-16 into `target`, which holds `room` units; false
// when it does not fit.
bool CopyName(wchar_t* target, const char* name, size_t room) {
  int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, target, static_cast<int>(room));
  return length > 0;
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
  InterlockedExchange(&ending, 1);
  TakeLockForHandler();
  // The file is open with FILE_SHARE_DELETE: deleting it marks it, and it
  // goes once its handle is closed. That is done here rather than by the
  // end of the process, so that its folder is empty and can be removed
  // below. The main thread may be writing through the handle: its write
  // then fails, and whatever it does next waits for the lock, which is
  // never released.
  if (records.temp_valid) {
    DeleteFileW(records.temp_path);
    if (records.temp_handle != INVALID_HANDLE_VALUE) CloseHandle(records.temp_handle);
  }
  if (records.archive_valid) DeleteFileW(records.archive);
  for (int k = records.folder_count; k > 0; --k) RemoveDirectoryW(records.folders[k - 1]);
  // TerminateProcess, not ExitProcess: the main thread may hold the stream
  // locks that an orderly exit would wait for.
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}

}  // namespace

void InstallEndingHandler() {
  InterlockedExchange(&installed, 1);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void HoldEndingSignals() {
  if (installed != 0) EnterCriticalSection(&record_lock.section);
}

void ReleaseEndingSignals() {
  if (installed != 0) LeaveCriticalSection(&record_lock.section);
}

bool RunIsEnding() { return ending != 0; }

void BeginStandardOutputWrite() { InterlockedIncrement(&writing_output); }
void EndStandardOutputWrite() { InterlockedDecrement(&writing_output); }

// Console events are delivered on a thread of their own: a new thread needs
// no protection from them.
void BeginThreadStart() {}
void EndThreadStart() {}

bool BrokenPipeEndsTheRun() { return false; }

void RecordTemporaryFile(int, const char* path, void* handle) {
  if (installed == 0) return;
  records.temp_valid = CopyName(records.temp_path, path, kMaxPath);
  records.temp_handle = handle;
}

void ForgetTemporaryHandle() {
  if (installed != 0) records.temp_handle = INVALID_HANDLE_VALUE;
}

void ForgetTemporaryFile() {
  if (installed != 0) records.temp_valid = false;
}

void RecordMadeFolder(int, const char* path) {
  if (installed == 0) return;
  if (records.folder_count >= kMaxMadeFolders) return;
  if (CopyName(records.folders[records.folder_count], path, kMaxPath)) ++records.folder_count;
}

void ForgetLastMadeFolder() {
  if (installed != 0 && records.folder_count > 0) --records.folder_count;
}

void ForgetMadeFolders() {
  if (installed != 0) records.folder_count = 0;
}

void RecordArchiveFile(const char* path) {
  if (installed == 0) return;
  records.archive_valid = CopyName(records.archive, path, kArchiveRecordSize);
}

void ForgetArchiveFile() {
  if (installed != 0) records.archive_valid = false;
}

void RemoveRecordedArchive() {
  if (installed == 0) return;
  EnterCriticalSection(&record_lock.section);
  if (records.archive_valid) DeleteFileW(records.archive);
  records.archive_valid = false;
  LeaveCriticalSection(&record_lock.section);
}
