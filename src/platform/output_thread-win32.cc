#include "platform/output_thread.h"

// Jobs run on the caller's thread: each member is written before the next
// is decoded.
void RunOutputJob(void (*job)(void*), void* context) { job(context); }

void WaitForOutputJob() {}
