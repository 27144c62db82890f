#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/max_path.h"
#include "platform/code_page.h"
#include "platform/ending.h"

namespace {

// Every signal whose default action ends the process, but for those that
// mean a fault in the program itself (SIGSEGV, SIGABRT and the like), which
// no handler can trust its state after. SIGXFSZ is not among them: it is
// ignored, so that a write past a file-size limit fails like a full disk and
// is reported and cleaned up as any failed write is.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM,
                              SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

struct EndingSignalSet {
  EndingSignalSet() {
    sigemptyset(&set);
    for (int number : kEndingSignals) sigaddset(&set, number);
  }
  sigset_t set;
} ending_signals;

// What the handler removes. Changed only while the ending signals are held
// back, so that the handler never sees a record half made.
constexpr int kMaxMadeFolders = kMaxPath / 2;
struct MadeFolder {
  int parent;                  // descriptor of the folder that holds it
  char name[kNativeNameSize];  // as the file system has it
};
struct Records {
  int temp_folder;  // descriptor of the temporary file's folder
  char temp_name[kNativeNameSize];
  bool temp_valid;
  MadeFolder folders[kMaxMadeFolders];  // in the order they were made
  int folder_count;
  char archive[kArchiveRecordSize];  // kobrex-pack's temporary archive, a whole path
  bool archive_valid;
} records;

thread_local int hold_depth = 0;
thread_local sigset_t mask_before_hold;

// Other threads (kobrex's output thread) change the records too. They
// never take an ending signal themselves (they hold them back for their
// whole life), so the handler runs on the main thread and must not read the
// records while another thread is between a step and its record: it says
// it is ending, then waits for every held section to close. A section
// opened after that never goes on.
std::atomic<int> open_sections{0};
std::atomic<bool> ending{false};

// Set once a program installs the handler. Without it (the library in
// another program's process) nothing is recorded and nothing held back:
// the records serve the handler alone, and another program's threads may
// make their files at the same time.
std::atomic<bool> installed{false};

// Read before any thread starts: how the main thread was started.
bool broken_pipe_ends_run = false;

// The ending signals the handler takes: not ignored, and not held back
// since the program started (such a signal, once sent, stays pending for
// good and never ends the run).
sigset_t taken_signals;

bool CopyName(char* target, const char* name, size_t room) {
  size_t length = std::strlen(name);
  if (length >= room) return false;
  std::memcpy(target, name, length + 1);
  return true;
}

// Ends the process by the signal `number` itself, its clean-up done: the
// caller (a shell running a loop, say) sees a run ended by that signal,
// not one that exited, and stops as it would for any interrupted command.
[[noreturn]] void EndBySignal(int number) {
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  // Delivered as soon as it is let in, and the default action ends the
  // process; the exit below is only for a signal that would not.
  raise(number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + number);
}

void OnEndingSignal(int number) {
  ending.store(true);
  // A held section is a few system calls; after a short watch the handler
  // sleeps between looks rather than keep a processor busy should one take
  // longer (a slow disk).
  int looks = 0;
  while (open_sections.load() != 0) {
    if (looks < 4096) {
      ++looks;
      continue;
    }
    struct timespec nap = {0, 1000000};
    nanosleep(&nap, nullptr);
  }
  if (records.temp_valid) unlinkat(records.temp_folder, records.temp_name, 0);
  if (records.archive_valid) unlink(records.archive);
  for (int k = records.folder_count; k > 0; --k) {
    unlinkat(records.folders[k - 1].parent, records.folders[k - 1].name, AT_REMOVEDIR);
  }
  EndBySignal(number);
}

}  // namespace

void InstallEndingHandler() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  struct sigaction pipe_action;
  broken_pipe_ends_run = !sigismember(&mask, SIGPIPE) &&
                         sigaction(SIGPIPE, nullptr, &pipe_action) == 0 &&
                         pipe_action.sa_handler != SIG_IGN;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  action.sa_mask = ending_signals.set;  // one ending at a time
  signal(SIGXFSZ, SIG_IGN);
  installed.store(true);
  sigemptyset(&taken_signals);
  for (int number : kEndingSignals) {
    struct sigaction before;
    // A signal ignored when the program started stays ignored.
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
    if (!sigismember(&mask, number)) sigaddset(&taken_signals, number);
  }
}

void HoldEndingSignals() {
  if (!installed.load(std::memory_order_relaxed)) return;
  if (hold_depth++ != 0) return;
  pthread_sigmask(SIG_BLOCK, &ending_signals.set, &mask_before_hold);
  open_sections.fetch_add(1);
  if (ending.load()) {
    // The run is ending on the main thread, which removes what the records
    // name and exits: this step must not begin.
    open_sections.fetch_sub(1);
    for (;;) pause();
  }
}

void ReleaseEndingSignals() {
  if (!installed.load(std::memory_order_relaxed)) return;
  if (--hold_depth != 0) return;
  open_sections.fetch_sub(1);
  // A signal that came while held is handled here.
  pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool RunIsEnding() {
  if (ending.load()) return true;
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int number : kEndingSignals) {
    if (sigismember(&waiting, number) == 1 && sigismember(&taken_signals, number) == 1) return true;
  }
  return false;
}

void BeginStandardOutputWrite() {}
void EndStandardOutputWrite() {}

namespace {
thread_local sigset_t mask_before_start;
}  // namespace

void BeginThreadStart() { pthread_sigmask(SIG_BLOCK, &ending_signals.set, &mask_before_start); }
void EndThreadStart() { pthread_sigmask(SIG_SETMASK, &mask_before_start, nullptr); }

bool BrokenPipeEndsTheRun() { return broken_pipe_ends_run; }

void RecordTemporaryFile(int folder, const char* name, void*) {
  if (!installed.load(std::memory_order_relaxed)) return;
  records.temp_folder = folder;
  records.temp_valid = CopyName(records.temp_name, name, sizeof records.temp_name);
}

void ForgetTemporaryHandle() {}

void ForgetTemporaryFile() {
  if (installed.load(std::memory_order_relaxed)) records.temp_valid = false;
}

void RecordMadeFolder(int parent, const char* name) {
  if (!installed.load(std::memory_order_relaxed)) return;
  if (records.folder_count >= kMaxMadeFolders) return;
  MadeFolder& made = records.folders[records.folder_count];
  made.parent = parent;
  if (CopyName(made.name, name, sizeof made.name)) ++records.folder_count;
}

void ForgetLastMadeFolder() {
  if (!installed.load(std::memory_order_relaxed)) return;
  if (records.folder_count > 0) --records.folder_count;
}

void ForgetMadeFolders() {
  if (installed.load(std::memory_order_relaxed)) records.folder_count = 0;
}

void RecordArchiveFile(const char* path) {
  if (!installed.load(std::memory_order_relaxed)) return;
  records.archive_valid = CopyName(records.archive, path, sizeof records.archive);
}

void ForgetArchiveFile() {
  if (installed.load(std::memory_order_relaxed)) records.archive_valid = false;
}

void RemoveRecordedArchive() {
  if (!installed.load(std::memory_order_relaxed)) return;
  if (records.archive_valid) unlink(records.archive);
  records.archive_valid = false;
}
