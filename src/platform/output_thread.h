// kobrex's output thread: members small enough to be decoded whole are
// written out by it while the next ones are decoded.
#ifndef KOBREX_PLATFORM_OUTPUT_THREAD_H_
#define KOBREX_PLATFORM_OUTPUT_THREAD_H_

// Gives `job(context)` to the output thread, which runs the jobs one at a
// time in the order given, and returns without waiting for it, unless
// kOutputJobQueue jobs are waiting or running already: then it returns once
// one of them has ended. So when it returns, every job given more than
// kOutputJobQueue jobs before this one has ended. Where there is no output
// thread (Windows, one processor, none could be started), runs the job
// before returning.
constexpr int kOutputJobQueue = 8;
void RunOutputJob(void (*job)(void*), void* context);

// Returns once every job given has ended.
void WaitForOutputJob();

#endif  // KOBREX_PLATFORM_OUTPUT_THREAD_H_
