#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/ending.h"
#include "platform/output_thread.h"
#include "platform/process.h"

namespace {

// One output thread, started by the first job, runs the jobs in the order
// given. Up to kOutputJobQueue of them wait or run at a time, so that
// neither side waits on the other for every job: each goes on with what it
// has while the other is held up (by the disk, or by other programs on a
// busy machine), and they meet only when the queue is empty or full. A side
// that had to sleep is woken once the queue is half full (or half empty)
// again, not at every job: a few wakings per run of small members, not two
// for each of them.
constexpr uint64_t kWakeAt = kOutputJobQueue / 2;

struct OutputJob {
  void (*run)(void*);
  void* context;
};

struct OutputThread {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;   // a job was given
  pthread_cond_t ended = PTHREAD_COND_INITIALIZER;  // a job ended
  OutputJob jobs[kOutputJobQueue];
  uint64_t given = 0;  // jobs given, and of those, ended
  uint64_t done = 0;
  bool thread_sleeps = false;   // waiting on `work`
  bool caller_sleeps = false;   // waiting on `ended` for at most `caller_wants` jobs left
  uint64_t caller_wants = 0;
  bool started = false;
  bool failed = false;  // could not be started: jobs run on the caller's thread
  bool broken_pipe_ends_run = false;  // SIGPIPE is taken by the main thread
} output_thread;

// A write to a closed pipe raises SIGPIPE on the thread that wrote, where it
// is held back: it is raised again for the process, whose main thread ends
// the run as it would have had it written the line itself. Until it does,
// this thread takes no further job: the main thread may be asleep, and be
// given a processor only after several more members would have come out,
// where the run that writes its own lines ends with the member whose line
// found the pipe closed. Where SIGPIPE is ignored, or held back by the
// main thread since the program started, the run goes on, as it does on
// one thread.
void PassOnBrokenPipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  struct timespec now = {0, 0};
  if (sigtimedwait(&pipe_only, nullptr, &now) != SIGPIPE) return;
  kill(getpid(), SIGPIPE);
  if (output_thread.broken_pipe_ends_run) {
    for (;;) pause();
  }
}

void* RunOutputThread(void*) {
  OutputThread& thread = output_thread;
  pthread_mutex_lock(&thread.lock);
  for (;;) {
    while (thread.done == thread.given) {
      thread.thread_sleeps = true;
      pthread_cond_wait(&thread.work, &thread.lock);
    }
    thread.thread_sleeps = false;
    OutputJob job = thread.jobs[thread.done % kOutputJobQueue];
    pthread_mutex_unlock(&thread.lock);
    job.run(job.context);
    PassOnBrokenPipe();
    pthread_mutex_lock(&thread.lock);
    ++thread.done;
    if (thread.caller_sleeps && thread.given - thread.done <= thread.caller_wants) {
      pthread_cond_signal(&thread.ended);
    }
  }
  return nullptr;
}

// With the lock held: sleeps until at most `left` jobs are left, having
// woken the output thread if it waits for more.
void AwaitJobsLeft(uint64_t left) {
  OutputThread& thread = output_thread;
  if (thread.given - thread.done <= left) return;
  if (thread.thread_sleeps) pthread_cond_signal(&thread.work);
  thread.caller_wants = left;
  thread.caller_sleeps = true;
  while (thread.given - thread.done > left) pthread_cond_wait(&thread.ended, &thread.lock);
  thread.caller_sleeps = false;
}

bool StartOutputThread() {
  // On one processor the two threads could only take turns: the second
  // would add its switches and gain nothing.
  if (ProcessorCount() < 2) return false;
  output_thread.broken_pipe_ends_run = BrokenPipeEndsTheRun();
  // Started with every ending signal held back, which it keeps: they are
  // the main thread's to take.
  pthread_t thread;
  BeginThreadStart();
  bool started = pthread_create(&thread, nullptr, RunOutputThread, nullptr) == 0;
  EndThreadStart();
  if (started) pthread_detach(thread);
  return started;
}

}  // namespace

void RunOutputJob(void (*job)(void*), void* context) {
  OutputThread& thread = output_thread;
  if (!thread.started && !thread.failed) {
    thread.started = StartOutputThread();
    thread.failed = !thread.started;
  }
  if (!thread.started) {
    job(context);
    return;
  }
  pthread_mutex_lock(&thread.lock);
  if (thread.given - thread.done >= kOutputJobQueue) AwaitJobsLeft(kWakeAt);
  thread.jobs[thread.given % kOutputJobQueue] = {job, context};
  ++thread.given;
  if (thread.thread_sleeps && thread.given - thread.done >= kWakeAt) {
    pthread_cond_signal(&thread.work);
  }
  pthread_mutex_unlock(&thread.lock);
}

void WaitForOutputJob() {
  OutputThread& thread = output_thread;
  if (!thread.started) return;
  pthread_mutex_lock(&thread.lock);
  AwaitJobsLeft(0);
  pthread_mutex_unlock(&thread.lock);
}
