/*
 * Implements the packer's file system, archive and thread services on POSIX. Paths are inspected
 * with stat or lstat into FolderEntry records, and folders are listed relative to a BaseFolder
 * descriptor. Input files are opened without blocking and are checked again as regular files on
 * the open descriptor. The archive is written to a temporary file created exclusively, whose path
 * sits in a static buffer so the signal handler can unlink it, and PlaceArchiveFile or
 * DropArchiveFile ends that registration. Threads and locks are thin wrappers over pthreads.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "pack_files.h"
#include "platform/path_bytes.h"

const char kPackSeparator = '/';

namespace {

// Sets size only for regular files and leaves it 0 otherwise; `what` is non-empty only for kOther.
// The identity pairs device and inode, so two hard links to one file get equal identities.
void Describe(const struct stat& info, FolderEntry* entry) {
  entry->size = 0;
  entry->what = "";
  if (S_ISREG(info.st_mode)) {
    entry->kind = EntryKind::kFile;
    entry->size = static_cast<uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    entry->kind = EntryKind::kFolder;
  } else if (S_ISLNK(info.st_mode)) {
    entry->kind = EntryKind::kLink;
  } else {
    entry->kind = EntryKind::kOther;
    entry->what = S_ISFIFO(info.st_mode)   ? "a named pipe"
                  : S_ISSOCK(info.st_mode) ? "a socket"
                  : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                    : "no regular file";
  }
  entry->identity.device = static_cast<uint64_t>(info.st_dev);
  entry->identity.index = static_cast<uint64_t>(info.st_ino);
  entry->identity.known = true;
}

// The signals that end a process, which remove the temporary archive first.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT};

// Path of the temporary archive that the signal handler removes. It is a fixed buffer so the
// handler never allocates, and it is written only while the ending signals are held, before
// pending_valid is set, so the handler never sees a half-written path.
char pending_path[4096];
volatile sig_atomic_t pending_valid = 0;

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

// Holds the ending signals back for the life of the object's scope.
struct SignalsHeld {
  // Saves the previous mask in `before` and the destructor restores it, so nested holds unwind to
  // the right mask.
  SignalsHeld() {
    sigset_t set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &set, &before);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  sigset_t before;
};

// Runs with every ending signal blocked, through sa_mask. It removes the archive, then re-raises
// under the default action so the parent sees death by this signal. The _exit uses the shell's 128
// + signal code in case raise returns.
void OnEndingSignal(int signal_number) {
  DropRegisteredArchive();
  // End as the signal would have ended the program, for the caller to see.
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  // Without this unblock, the raised signal would stay pending because sa_mask blocks it inside
  // the handler.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace

bool InspectPath(const std::string& path, bool follow, FolderEntry* entry, std::string* reason) {
  struct stat info;
  // With follow false, a symbolic link is described as kLink rather than as its target.
  if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
    *reason = LastErrorReason();
    return false;
  }
  entry->name = BaseName(path);
  Describe(info, entry);
  return true;
}

FileIdentity IdentifyFile(const std::string& path) {
  FolderEntry entry;
  std::string reason;
  // On any failure the result is a default-constructed FileIdentity.
  if (!InspectPath(path, true, &entry, &reason)) return FileIdentity();
  return entry.identity;
}

bool OpenBaseFolder(const std::string& path, BaseFolder* base, std::string* reason) {
  base->path = path;
  // O_DIRECTORY makes a non-folder fail here. Later *At calls resolve against this descriptor, not
  // by re-reading `path`.
  base->descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base->descriptor < 0) *reason = LastErrorReason();
  return base->descriptor >= 0;
}

void CloseBaseFolder(BaseFolder* base) {
  if (base->descriptor >= 0) close(base->descriptor);
  // Resetting to -1 makes a second call do nothing.
  base->descriptor = -1;
}

bool ListFolder(const std::string& path, const std::string& identify_name,
                std::vector<FolderEntry>* entries, std::string* reason) {
  BaseFolder here;
  // AT_FDCWD makes ListFolderAt resolve `path` against the current directory.
  here.descriptor = AT_FDCWD;
  return ListFolderAt(here, path, identify_name, entries, reason);
}

bool ListFolderAt(const BaseFolder& base, const std::string& relative, const std::string&,
                  std::vector<FolderEntry>* entries, std::string* reason) {
  // An empty `relative` lists the base folder itself.
  int fd = openat(base.descriptor, relative.empty() ? "." : relative.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // fdopendir takes over fd and closedir releases it, so fd is closed directly only when fdopendir
  // failed.
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    *reason = LastErrorReason();
    if (fd >= 0) close(fd);
    return false;
  }
  // readdir returns null both at the end and on error, and only errno tells them apart. It is
  // reset again after each entry because fstatat and faccessat may set it.
  errno = 0;
  while (dirent* found = readdir(dir)) {
    FolderEntry entry;
    entry.name = found->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    struct stat info;
    // Links are not followed. A failed stat is recorded as the entry's problem instead of failing
    // the whole listing.
    if (fstatat(dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      Describe(info, &entry);
      if (entry.kind == EntryKind::kFile) {
        // Asked beside the folder's listing: far cheaper than opening it.
        entry.readable_known = true;
        // AT_EACCESS checks with the effective IDs, as an open would.
        if (faccessat(dirfd(dir), found->d_name, R_OK, AT_EACCESS) != 0) {
          entry.problem = LastErrorReason();
        }
      }
    } else {
      entry.problem = LastErrorReason();
    }
    entries->push_back(entry);
    errno = 0;
  }
  // Entries already pushed stay in `entries` even when the listing ends in an error.
  bool complete = errno == 0;
  if (!complete) *reason = LastErrorReason();
  closedir(dir);
  return complete;
}

std::string BaseName(const std::string& path) {
  // Trailing slashes are skipped. For "a/b/", end is 2, start is 1, and the result is "b". For "c"
  // it is "c", and for "/" or "" it is empty.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t start = path.find_last_of('/', end);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// For "a//b/" this gives "a", for "b" it gives ".", and for "/b", "/" or "" it gives "/".
std::string ParentFolder(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return ".";
  size_t keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

namespace {

// `text` converted by `converter`; false when a character does not convert.
bool Convert(iconv_t converter, const std::string& text, std::string* converted) {
  // Resets the converter's shift state, which a failed earlier call may have left behind.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  // Three bytes per input byte covers both directions: a one-byte CP932 half-width character
  // becomes three UTF-8 bytes, and UTF-8 to CP932 never grows.
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* at = &out[0];
  size_t out_left = out.size();
  // Input left over after a successful return also counts as failure.
  if (iconv(converter, &in, &in_left, &at, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
    return false;
  }
  out.resize(out.size() - out_left);
  *converted = out;
  return true;
}

}  // namespace

// Stores `name` in CP932 and accepts it only if converting back gives the same bytes, which
// rejects characters CP932 lacks or maps to something else. The converters are opened once; if
// either fails to open, every name is refused.
bool ArchiveName(const std::string& name, std::string* stored) {
  static iconv_t to_code_page = iconv_open("CP932", "UTF-8");
  static iconv_t from_code_page = iconv_open("UTF-8", "CP932");
  if (to_code_page == reinterpret_cast<iconv_t>(-1) ||
      from_code_page == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  std::string back;
  return Convert(to_code_page, name, stored) && Convert(from_code_page, *stored, &back) &&
         back == name;
}

bool HoldsForeignSeparator(const std::string& name, bool names_as_bytes) {
  if (!names_as_bytes) return name.find('\\') != std::string::npos;
  return FindCharacter(name.c_str(), '\\') != nullptr;
}

namespace {

// A descriptor for reading `path` below the folder `at`; O_NONBLOCK keeps a
// pipe put in the file's place from blocking the open, and changes nothing
// for a regular file.
int OpenForReading(int at, const std::string& path, bool follow, std::string* reason) {
  // O_NOFOLLOW makes the open fail with ELOOP when the last component is a link. O_NONBLOCK keeps
  // a FIFO from blocking the open.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd = openat(at, path.c_str(), flags);
  if (fd < 0) *reason = errno == ELOOP && !follow ? "it is a symbolic link" : LastErrorReason();
  return fd;
}

// Takes ownership of fd, which the FILE holds on success and which is closed on failure. When fd
// is negative, OpenForReading has already set the reason. fstat checks the file actually opened,
// not a name that may since point elsewhere.
FILE* InputStream(int fd, uint64_t* size, std::string* reason) {
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = "it is no longer a regular file";
    close(fd);
    return nullptr;
  }
  *size = static_cast<uint64_t>(info.st_size);
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    *reason = LastErrorReason();
    close(fd);
  }
  return file;
}

}  // namespace

FILE* OpenInputFile(const std::string& path, bool follow, uint64_t* size, std::string* reason) {
  return InputStream(OpenForReading(AT_FDCWD, path, follow, reason), size, reason);
}

FILE* OpenInputFileAt(const BaseFolder& base, const std::string& relative, uint64_t* size,
                      std::string* reason) {
  // Never follows a link at the last component.
  return InputStream(OpenForReading(base.descriptor, relative, false, reason), size, reason);
}

// A real open is the test, so it reflects permissions exactly as reading would. The file's type is
// not checked.
bool CanReadFile(const std::string& path, bool follow, std::string* reason) {
  int fd = OpenForReading(AT_FDCWD, path, follow, reason);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string LastErrorReason() { return std::strerror(errno); }

void InstallArchiveCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  // With every ending signal in sa_mask, two signals never run the handler at once.
  action.sa_mask = EndingSignals();  // one handler at a time
  for (int signal_number : kEndingSignals) {
    struct sigaction before;
    // A signal ignored by whoever started the program (nohup, a test that
    // makes writes past a size limit fail) stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

FILE* CreateArchiveFile(const std::string& path, std::string* reason) {
  // A size of 4096 or more is refused, so the path and its terminating NUL always fit
  // pending_path.
  if (path.size() >= sizeof pending_path) {
    *reason = "the name is too long";
    return nullptr;
  }
  int fd;
  {
    SignalsHeld held;
    // O_EXCL refuses a file already standing at `path`. Opening and registering under held signals
    // leaves no moment where the file exists unregistered.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      *reason = LastErrorReason();
      return nullptr;
    }
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    pending_valid = 1;
  }
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    *reason = LastErrorReason();
    close(fd);
    DropArchiveFile(nullptr, path);
  }
  return file;
}

namespace {

// Moves `path` to `out` where nothing stands: a rename that refuses to
// replace, or where the file system has none, a second link then the first
// one removed, or where it has no links either, an empty file made only if
// nothing stands there, then replaced. errno EEXIST when something does.
bool MoveWithoutReplacing(const std::string& path, const std::string& out) {
  // Fallbacks are taken only for errors meaning the operation is unsupported. Any other errno,
  // EEXIST included, is returned as is.
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, out.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (link(path.c_str(), out.c_str()) == 0) {
    unlink(path.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
  // O_EXCL fails with EEXIST if something stands at `out`. Otherwise the empty file is then
  // replaced by rename.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return rename(path.c_str(), out.c_str()) == 0;
}

}  // namespace

Placed PlaceArchiveFile(FILE* file, const std::string& path, const std::string& out, bool replace,
                        std::string* reason) {
  // Closing first surfaces buffered write errors before anything is moved.
  if (std::fclose(file) != 0) {
    *reason = LastErrorReason();
    DropArchiveFile(nullptr, path);
    return Placed::kFailed;
  }
  // Held so no ending signal arrives between the move and clearing the registration.
  SignalsHeld held;
  Placed placed = Placed::kPlaced;
  bool moved = replace ? rename(path.c_str(), out.c_str()) == 0 : MoveWithoutReplacing(path, out);
  if (!moved) {
    // errno is read before the unlink below can change it. EEXIST without `replace` means
    // something appeared at `out`.
    placed = !replace && errno == EEXIST ? Placed::kAppeared : Placed::kFailed;
    *reason = LastErrorReason();
    unlink(path.c_str());
  }
  pending_valid = 0;
  return placed;
}

// `file` may be null when the caller has already closed it.
void DropArchiveFile(FILE* file, const std::string& path) {
  if (file != nullptr) std::fclose(file);
  SignalsHeld held;
  unlink(path.c_str());
  pending_valid = 0;
}

void DropRegisteredArchive() {
  // Called from the signal handler, so it touches only the static buffer, the flag and unlink.
  if (pending_valid) unlink(pending_path);
}

bool TruncateFile(FILE* file, uint64_t size) {
  // Flushing first keeps buffered writes from landing after the truncate and growing the file
  // again.
  return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

// --- Threads -----------------------------------------------------------------

int ProcessorCount() {
  // The processors this process may run on (taskset, a container's share),
  // else those on line.
  cpu_set_t allowed;
  // Counts the CPUs in the affinity mask, else those online, then clamps to 1..64. Affinity with
  // 128 CPUs gives 64, and a sysconf result of -1 gives 1.
  long count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                   : sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min(count, 64L));
}

// Heap-allocated by StartThread and freed by JoinThread.
struct PackThread {
  pthread_t id;
  void (*run)(void*);
  void* argument;
};

struct PackLock {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
};

namespace {

// Adapts pthread's entry signature to the caller's run function.
void* RunThread(void* thread) {
  PackThread* self = static_cast<PackThread*>(thread);
  self->run(self->argument);
  return nullptr;
}

}  // namespace

// Blocking the ending signals around pthread_create makes the new thread start with them blocked,
// so they are delivered to the main thread. The stack is 1 MiB. Returns null if allocation or
// creation fails.
PackThread* StartThread(void (*run)(void*), void* argument) {
  PackThread* thread = new (std::nothrow) PackThread{pthread_t(), run, argument};
  if (thread == nullptr) return nullptr;
  // The new thread inherits the held signals: they reach the main thread.
  SignalsHeld held;
  // The workers' own frames are small: their buffers are on the heap.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1u << 20);
  int started = pthread_create(&thread->id, &attributes, RunThread, thread);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

// Blocks until `run` returns, then frees the thread. It must be called exactly once per started
// thread.
void JoinThread(PackThread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

PackLock* MakeLock() {
  PackLock* lock = new (std::nothrow) PackLock;
  if (lock == nullptr) return nullptr;
  pthread_mutex_init(&lock->mutex, nullptr);
  pthread_cond_init(&lock->changed, nullptr);
  return lock;
}

void FreeLock(PackLock* lock) {
  if (lock == nullptr) return;
  pthread_cond_destroy(&lock->changed);
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void Lock(PackLock* lock) { pthread_mutex_lock(&lock->mutex); }
void Unlock(PackLock* lock) { pthread_mutex_unlock(&lock->mutex); }
// The caller must hold the lock; it is released while waiting and held again on return. A wake can
// be spurious, so callers recheck their condition.
void WaitForChange(PackLock* lock) { pthread_cond_wait(&lock->changed, &lock->mutex); }
// Wakes every waiter, not just one.
void AnnounceChange(PackLock* lock) { pthread_cond_broadcast(&lock->changed); }
