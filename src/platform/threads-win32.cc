/*
 * The Windows form of the same threads and locks: a heap record started through RunThread and
 * freed by JoinThread after the thread's handle is waited on and closed, and a critical section
 * paired with a condition variable.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // condition variables
#endif
#include <windows.h>

#include <new>

#include "platform/threads.h"

struct WorkerThread {
  HANDLE handle;
  void (*run)(void*);
  void* argument;
};

struct WorkLock {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE changed;
};

namespace {

DWORD WINAPI RunThread(LPVOID thread) {
  WorkerThread* self = static_cast<WorkerThread*>(thread);
  self->run(self->argument);
  return 0;
}

}  // namespace

WorkerThread* StartThread(void (*run)(void*), void* argument) {
  // Console events are delivered on a thread of their own: a worker needs
  // no protection from them.
  WorkerThread* thread = new (std::nothrow) WorkerThread{nullptr, run, argument};
  if (thread == nullptr) return nullptr;
  // A stack size of 0 takes the executable's default.
  thread->handle = CreateThread(nullptr, 0, RunThread, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(WorkerThread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

WorkLock* MakeLock() {
  WorkLock* lock = new (std::nothrow) WorkLock;
  if (lock == nullptr) return nullptr;
  InitializeCriticalSection(&lock->section);
  InitializeConditionVariable(&lock->changed);
  return lock;
}

void FreeLock(WorkLock* lock) {
  if (lock == nullptr) return;
  // Windows condition variables have no deletion call; only the critical section is released.
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void Lock(WorkLock* lock) { EnterCriticalSection(&lock->section); }
void Unlock(WorkLock* lock) { LeaveCriticalSection(&lock->section); }
// Leaves the critical section while asleep and enters it again before returning; callers recheck
// their condition after each wake.
void WaitForChange(WorkLock* lock) { SleepConditionVariableCS(&lock->changed, &lock->section, INFINITE); }
void AnnounceChange(WorkLock* lock) { WakeAllConditionVariable(&lock->changed); }
