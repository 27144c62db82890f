// The platform services on Linux.
//
// Paths keep the bytes the program built; only the copy handed to the
// operating system is changed: there a byte 0x5C that is not the second byte
// of a double-byte character is a folder separator and becomes '/', so that
// names made on Windows unpack into folders. Double-byte characters are
// those of code page 932 (Shift-JIS), the one choice for every
// double-byte-aware step of the program, found by the scanner of
// path_bytes.h.
//
// The names of a member's folders and files (one component each, its
// separators already taken out by the caller) are code page 932 text, as
// Windows reads them: before they reach the file system they become UTF-8,
// the encoding of Linux file names, in NativeName and nowhere else. The
// paths typed on the command line (target, destination) are the user's own
// and UTF-8 already: they are never converted.
#include <errno.h>
#include <iconv.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/path_bytes.h"
#include "platform/platform.h"

const char kNativeSeparator = '/';
const bool kStartsInProgramFolder = false;
const bool kWindowsFileNames = false;
const bool kWholePathsReachTheSystem = false;

namespace {

// The path as the operating system is to see it.
std::string NativePath(const char* path) {
  std::string native(path);
  for (size_t i = 0; i < native.size(); i += CharacterLength(&native[i])) {
    if (native[i] == '\\' && CharacterLength(&native[i]) == 1) native[i] = '/';
  }
  return native;
}

// A member name's component as the file system is to see it: the code page
// 932 characters of `name` in UTF-8, in `native` (kNativeNameSize bytes).
// A name that is not valid code page 932 throughout keeps its bytes as they
// are, so that no member is lost; so does every name when the C library
// lacks the conversion. A component holds at most kMaxPath - 1 bytes, and a
// code page 932 character (one or two bytes) becomes at most three bytes of
// UTF-8: the result always fits.
const char* NativeName(const char* name, char* native) {
  size_t length = std::strlen(name);
  bool plain = true;  // ASCII is the same in both
  for (size_t k = 0; k < length && plain; ++k) plain = static_cast<unsigned char>(name[k]) < 0x80;
  if (!plain && length < kMaxPath) {
    static iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      char* in = const_cast<char*>(name);
      size_t in_left = length;
      char* out = native;
      size_t out_left = kNativeNameSize - 1;
      if (iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) &&
          in_left == 0) {
        *out = '\0';
        return native;
      }
    }
  }
  std::memcpy(native, name, length + 1);
  return native;
}

// What the ending-signal handler removes. Changed only while the ending
// signals are held back, so that the handler never sees a record half made.
constexpr int kMaxMadeFolders = kMaxPath / 2;
struct MadeFolder {
  int parent;     // descriptor of the folder that holds it
  char name[kNativeNameSize];  // as the file system has it
};
struct PendingOutput {
  int temp_folder;     // descriptor of the temporary file's folder
  char temp_name[kNativeNameSize];
  bool temp_valid;
  MadeFolder folders[kMaxMadeFolders];  // in the order they were made
  int folder_count;
  char path[4096];  // a whole-path temporary file (kobrex-pack)
  bool path_valid;
} pending;

sigset_t ending_signals;
thread_local int hold_depth = 0;
thread_local sigset_t mask_before_hold;

// The output thread (RunOutputJob) changes the records too. It never takes
// an ending signal itself (it holds them back for its whole life), so the
// handler runs on the main thread and must not read the records while the
// output thread is between a step and its record: it says it is ending, then
// waits for every held section to close. A section opened after that never
// goes on.
std::atomic<int> open_sections{0};
std::atomic<bool> ending{false};

// Every signal whose default action ends the process, but for those that
// mean a fault in the program itself (SIGSEGV and the like), which no
// handler can trust its state after. SIGXFSZ is not among them: it is
// ignored, so that a write past a file-size limit fails like a full disk
// and the member is reported and removed as any failed write is.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM,
                              SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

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
  // A held section is a few system calls, but it may also be a member's
  // line written to a pipe its reader does not empty (kobrex | less, then
  // Ctrl-C): after a short watch the handler sleeps between looks instead
  // of keeping a processor busy for as long as that lasts.
  int looks = 0;
  while (open_sections.load() != 0) {
    if (looks < 4096) {
      ++looks;
      continue;
    }
    struct timespec nap = {0, 1000000};
    nanosleep(&nap, nullptr);
  }
  if (pending.temp_valid) unlinkat(pending.temp_folder, pending.temp_name, 0);
  if (pending.path_valid) unlink(pending.path);
  for (int k = pending.folder_count; k > 0; --k) {
    unlinkat(pending.folders[k - 1].parent, pending.folders[k - 1].name, AT_REMOVEDIR);
  }
  EndBySignal(number);
}

bool CopyName(char* target, const char* name) {
  size_t length = std::strlen(name);
  if (length >= kNativeNameSize) return false;
  std::memcpy(target, name, length + 1);
  return true;
}

}  // namespace

const char* MemberNameOnDisk(const char* name, char* native) { return NativeName(name, native); }

bool KeepsItsBytes(const char*, size_t) { return true; }

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

uint32_t GetExecutablePath(char* buffer, uint32_t size, bool* exact) {
  *exact = true;
  if (size == 0) return 0;
  ssize_t length = readlink("/proc/self/exe", buffer, size);
  // A length equal to the buffer means the path may have been cut short.
  if (length <= 0 || static_cast<uint32_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

void LoadProgramArguments(int argc, char** argv, ProgramArguments* arguments) {
  arguments->count = argc;
  arguments->values = argv;
  arguments->exact = nullptr;
}

void SetWorkingDirectory(const char* folder) {
  if (chdir(NativePath(folder).c_str()) != 0) {
    // The working directory stays as it was.
  }
}

void CopyString(char* destination, const char* source) {
  std::memmove(destination, source, std::strlen(source) + 1);
}

bool IsExistingFolder(const char* path) {
  struct stat info;
  return stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateFolder(const char* path) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

bool RemoveFolder(const char* path) { return rmdir(NativePath(path).c_str()) == 0; }

FILE* OpenFileForReading(const char* path) {
  FILE* file = std::fopen(NativePath(path).c_str(), "rb");
  if (file == nullptr) return nullptr;
  // fopen opens folders too; an archive must be a file.
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  // The archive is read in a few large reads at chosen offsets: straight
  // into the reader's buffers, with no buffer of the stream's own between.
  setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool SeekFileTo(FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool MeasureFile(FILE* file, uint64_t* size) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  off_t end = ftello(file);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return fseeko(file, 0, SEEK_SET) == 0;
}

bool ReadFileAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
  uint8_t* into = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    ssize_t got = pread(fileno(file), into, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

namespace {

// A stream for a descriptor that is open for writing; the descriptor is
// closed when no stream can be had.
FILE* WritingStream(int fd) {
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  // A member is written with one write of its whole buffer.
  setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

// Folders are opened only to make entries in them: with O_PATH, a folder
// that may be written but not listed is opened too.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

bool OpenDestinationFolder(const char* prefix, OutputFolder* folder) {
  folder->path[0] = '\0';
  // The prefix as typed: it may run through links.
  folder->descriptor = open(prefix[0] == '\0' ? "." : NativePath(prefix).c_str(),
                            kFolderAccess | O_DIRECTORY | O_CLOEXEC);
  return folder->descriptor >= 0;
}

FolderStep OpenMemberFolder(const OutputFolder& parent, const char* stored_name,
                            OutputFolder* child) {
  char native[kNativeNameSize];
  const char* name = NativeName(stored_name, native);
  child->path[0] = '\0';
  child->descriptor = -1;
  const int flags = kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool made = false;
  int fd = openat(parent.descriptor, name, flags);
  if (fd < 0 && errno == ENOENT) {
    HoldEndingSignals();
    made = mkdirat(parent.descriptor, name, 0777) == 0;
    if (made && pending.folder_count < kMaxMadeFolders) {
      MadeFolder& record = pending.folders[pending.folder_count];
      record.parent = parent.descriptor;
      if (CopyName(record.name, name)) ++pending.folder_count;
    }
    ReleaseEndingSignals();
    // Opened without following a link: one swapped in for the new folder
    // is refused like any other.
    fd = openat(parent.descriptor, name, flags);
  }
  if (fd >= 0) {
    child->descriptor = fd;
    return made ? FolderStep::kMade : FolderStep::kOpened;
  }
  if (made) {
    // Made, then taken away before it could be entered: what stands there
    // now is not ours to remove, unless it is still an empty folder.
    HoldEndingSignals();
    unlinkat(parent.descriptor, name, AT_REMOVEDIR);
    if (pending.folder_count > 0) --pending.folder_count;
    ReleaseEndingSignals();
  }
  struct stat info;
  bool link = fstatat(parent.descriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISLNK(info.st_mode);
  return link ? FolderStep::kLink : FolderStep::kFailed;
}

void CloseOutputFolder(OutputFolder* folder) {
  if (folder->descriptor >= 0) close(folder->descriptor);
  folder->descriptor = -1;
}

FILE* CreateTemporaryFile(const OutputFolder& folder, const char* stored_name, bool* name_taken) {
  *name_taken = false;
  if (std::strlen(stored_name) >= kMaxPath) return nullptr;
  char native[kNativeNameSize];
  const char* name = NativeName(stored_name, native);
  HoldEndingSignals();
  int fd = openat(folder.descriptor, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    pending.temp_folder = folder.descriptor;
    CopyName(pending.temp_name, name);
    pending.temp_valid = true;
  } else {
    *name_taken = errno == EEXIST;
  }
  ReleaseEndingSignals();
  return fd < 0 ? nullptr : WritingStream(fd);
}

bool CloseTemporaryFile(FILE* file) { return std::fclose(file) == 0; }

bool MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name) {
  char native_temporary[kNativeNameSize];
  char native_name[kNativeNameSize];
  HoldEndingSignals();
  bool moved = renameat(folder.descriptor, NativeName(temporary, native_temporary),
                        folder.descriptor, NativeName(name, native_name)) == 0;
  if (moved) pending.temp_valid = false;
  ReleaseEndingSignals();
  return moved;
}

void RemoveTemporaryFile(const OutputFolder& folder, const char* name) {
  char native[kNativeNameSize];
  HoldEndingSignals();
  unlinkat(folder.descriptor, NativeName(name, native), 0);
  pending.temp_valid = false;
  ReleaseEndingSignals();
}

void RemoveMadeFolder(const OutputFolder& parent, const char* name) {
  char native[kNativeNameSize];
  HoldEndingSignals();
  unlinkat(parent.descriptor, NativeName(name, native), AT_REMOVEDIR);
  if (pending.folder_count > 0) --pending.folder_count;
  ReleaseEndingSignals();
}

void KeepMadeFolders() {
  HoldEndingSignals();
  pending.folder_count = 0;
  ReleaseEndingSignals();
}

void HoldEndingSignals() {
  if (hold_depth++ != 0) return;
  pthread_sigmask(SIG_BLOCK, &ending_signals, &mask_before_hold);
  open_sections.fetch_add(1);
  if (ending.load()) {
    // The run is ending on the other thread, which removes what the records
    // name and exits: this step must not begin.
    open_sections.fetch_sub(1);
    for (;;) pause();
  }
}

void ReleaseEndingSignals() {
  if (--hold_depth != 0) return;
  open_sections.fetch_sub(1);
  // A signal that came while held is handled here.
  pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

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
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2) {
    return false;
  }
  // Started with every ending signal held back, which it keeps: they are
  // the main thread's to take.
  sigset_t held;
  sigset_t before;
  sigemptyset(&held);
  for (int number : kEndingSignals) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  // Read on the main thread, outside any held section: its mask is the one
  // it waits for jobs with.
  struct sigaction pipe_action;
  output_thread.broken_pipe_ends_run = !sigismember(&before, SIGPIPE) &&
                                       sigaction(SIGPIPE, nullptr, &pipe_action) == 0 &&
                                       pipe_action.sa_handler != SIG_IGN;
  pthread_t thread;
  bool started = pthread_create(&thread, nullptr, RunOutputThread, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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

FILE* CreateNewFile(const char* path) {
  int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return WritingStream(fd);
}

bool MoveFileOver(const char* from, const char* to) {
  return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

uint64_t CopyFileBytes(FILE* from, uint64_t offset, FILE* to, uint64_t size) {
#ifdef __linux__
  if (offset > static_cast<uint64_t>(INT64_MAX) || std::fflush(to) != 0) return 0;
  off_t from_offset = static_cast<off_t>(offset);
  uint64_t copied = 0;
  while (copied < size) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - copied, 1u << 30));
    ssize_t done = copy_file_range(fileno(from), &from_offset, fileno(to), nullptr, chunk, 0);
    if (done <= 0) break;
    copied += static_cast<uint64_t>(done);
  }
  return copied;
#else
  (void)from;
  (void)offset;
  (void)to;
  (void)size;
  return 0;
#endif
}

bool RemoveFile(const char* path) { return unlink(NativePath(path).c_str()) == 0; }

uint64_t RandomNumber() {
  uint64_t number = 0;
  if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) {
    return number;
  }
  // Without the system's numbers (a very old kernel): the time and the
  // process, mixed, still unknown to an archive made beforehand.
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  static uint64_t state = 0;
  state += 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid()) << 32 ^
           static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 20;
  uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return mixed ^ (mixed >> 31);
}

void InstallInterruptHandler() {
  sigemptyset(&ending_signals);
  for (int number : kEndingSignals) sigaddset(&ending_signals, number);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  action.sa_mask = ending_signals;  // one ending at a time
  signal(SIGXFSZ, SIG_IGN);
  for (int number : kEndingSignals) {
    struct sigaction before;
    // A signal ignored when the program started (nohup, a background job of
    // a shell without job control) stays ignored.
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}

void SetPendingFile(const char* path) {
  HoldEndingSignals();
  pending.path_valid = false;
  if (path != nullptr) {
    std::string native = NativePath(path);
    if (native.size() < sizeof pending.path) {
      std::memcpy(pending.path, native.c_str(), native.size() + 1);
      pending.path_valid = true;
    }
  }
  ReleaseEndingSignals();
}

namespace {

// True when the run is ending: the handler has begun on the main thread, or
// an ending signal waits for this thread to let it in.
bool RunIsEnding() {
  if (ending.load()) return true;
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int number : kEndingSignals) {
    if (sigismember(&waiting, number) == 1 && sigismember(&ending_signals, number) == 1) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool OutputShowsEachPrint() { return false; }

bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error) {
  *error = 0;
  int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  // Standard output waits until it can take more before each write, and
  // looks at whether the run is ending while it waits, so that a line
  // written with the ending signals held back (a member's "ok", which goes
  // with the move of its file) never keeps the handler waiting on a reader
  // that has stopped. Once poll says it can, a pipe takes a line (far below
  // PIPE_BUF) without blocking.
  while (size > 0) {
    if (stream == StandardStream::kOutput) {
      pollfd ready = {fd, POLLOUT, 0};
      int got = poll(&ready, 1, 50);
      if (got == 0 || (got < 0 && errno == EINTR)) {
        if (RunIsEnding()) {
          *error = EINTR;
          return false;
        }
        continue;
      }
      // Ready, or in a state the write itself tells best (a closed pipe).
    }
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      *error = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
