/*
 * Runs a function on a new thread through a heap record that RunThread reads and JoinThread frees
 * once the thread has ended, and pairs a mutex with one condition variable; WaitForChange is
 * called with the lock held.
 */
#include <pthread.h>

#include <new>

#include "platform/ending.h"
#include "platform/threads.h"

struct WorkerThread {
  pthread_t id;
  void (*run)(void*);
  void* argument;
};

struct WorkLock {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
};

namespace {

void* RunThread(void* thread) {
  WorkerThread* self = static_cast<WorkerThread*>(thread);
  self->run(self->argument);
  return nullptr;
}

}  // namespace

WorkerThread* StartThread(void (*run)(void*), void* argument) {
  // The new thread reads run and argument through this record, so it is freed only in JoinThread
  // or when creation fails.
  WorkerThread* thread = new (std::nothrow) WorkerThread{pthread_t(), run, argument};
  if (thread == nullptr) return nullptr;
  // The workers' own frames are small: their buffers are on the heap.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1u << 20);
  // The create call sits between BeginThreadStart and EndThreadStart, both called whether or not
  // it succeeds.
  BeginThreadStart();
  int started = pthread_create(&thread->id, &attributes, RunThread, thread);
  EndThreadStart();
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(WorkerThread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

WorkLock* MakeLock() {
  WorkLock* lock = new (std::nothrow) WorkLock;
  if (lock == nullptr) return nullptr;
  pthread_mutex_init(&lock->mutex, nullptr);
  pthread_cond_init(&lock->changed, nullptr);
  return lock;
}

void FreeLock(WorkLock* lock) {
  if (lock == nullptr) return;
  pthread_cond_destroy(&lock->changed);
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void Lock(WorkLock* lock) { pthread_mutex_lock(&lock->mutex); }
void Unlock(WorkLock* lock) { pthread_mutex_unlock(&lock->mutex); }
// Releases the mutex while waiting and holds it again on return; wakes may be spurious, so callers
// recheck their condition.
void WaitForChange(WorkLock* lock) { pthread_cond_wait(&lock->changed, &lock->mutex); }
void AnnounceChange(WorkLock* lock) { pthread_cond_broadcast(&lock->changed); }
