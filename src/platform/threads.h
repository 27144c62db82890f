// Worker threads and a lock with one condition to wait for, for kobrex-pack's
// coders. Ending signals never reach a worker: the main thread takes them.
#ifndef KOBREX_PLATFORM_THREADS_H_
#define KOBREX_PLATFORM_THREADS_H_

struct WorkerThread;
struct WorkLock;

// Starts `run(argument)` on a new thread; null when no thread could be
// started.
WorkerThread* StartThread(void (*run)(void*), void* argument);
void JoinThread(WorkerThread* thread);

WorkLock* MakeLock();  // null when it cannot be had
void FreeLock(WorkLock* lock);
void Lock(WorkLock* lock);
void Unlock(WorkLock* lock);
void WaitForChange(WorkLock* lock);  // called locked; returns locked
void AnnounceChange(WorkLock* lock);

#endif  // KOBREX_PLATFORM_THREADS_H_
