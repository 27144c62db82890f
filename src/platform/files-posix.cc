/*
 * Implements the file services on Linux: archives opened unbuffered for positioned reads and range
 * copies, folder listing and path inspection, input files opened below a base folder without
 * following links, and the temporary archive from making to placing or dropping. A BaseFolder is a
 * folder descriptor with its path, or AT_FDCWD for paths taken as the user gave them;
 * ListFolderAt, OpenInputFileAt and the helpers reach below it through OpenBelow.
 * CreateArchiveFile records the new archive for the ending handler with the ending signals held,
 * and PlaceArchiveFile or DropArchiveFile forgets that record under the same hold once the name is
 * moved or removed.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/ending.h"
#include "platform/move-posix.h"
#include "platform/files.h"
#include "platform/path_bytes.h"

FILE* OpenFileForReading(const char* path, std::string* reason) {
  FILE* file = std::fopen(SystemPath(path).c_str(), "rb");
  if (file == nullptr) {
    // `reason` may be null; the caller then learns of the failure only from the null return.
    if (reason != nullptr) *reason = LastErrorReason();
    return nullptr;
  }
  // fopen opens folders too; an archive must be a file.
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    if (reason != nullptr) *reason = std::strerror(EISDIR);
    std::fclose(file);
    return nullptr;
  }
  // The archive is read in a few large reads at chosen offsets: straight
  // into the reader's buffers, with no buffer of the stream's own between.
  setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

FILE* ReopenFileForReading(FILE* file, std::string* reason) {
  // Reads go by pread: the shared position of a duplicate is never used.
  int descriptor = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  FILE* reopened = descriptor < 0 ? nullptr : fdopen(descriptor, "rb");
  if (reopened == nullptr) {
    if (reason != nullptr) *reason = LastErrorReason();
    // The duplicate is owned by no stream yet, so it is closed here; the stream passed in stays
    // open.
    if (descriptor >= 0) close(descriptor);
    return nullptr;
  }
  setvbuf(reopened, nullptr, _IONBF, 0);
  return reopened;
}

bool SeekFileTo(FILE* file, uint64_t offset) {
  // The offset is cast to the signed off_t, which could not hold anything above INT64_MAX; such an
  // offset is refused instead.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool MeasureFile(FILE* file, uint64_t* size) {
  // On success the position is back at 0; on a failure after the first seek it may be left at the
  // end.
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
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. A 0 (end
    // of file) or -1 ends it with false: asking for 100 bytes at 950 of a 1000-byte file gets 50,
    // then 0, and fails.
    ssize_t got = pread(fileno(file), into, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

uint64_t CopyFileBytes(FILE* from, uint64_t offset, FILE* to, uint64_t size) {
#ifdef __linux__
  // Bytes still buffered in `to` are flushed first, because copy_file_range, given a null output
  // offset, writes at the descriptor's own position and advances it.
  if (offset > static_cast<uint64_t>(INT64_MAX) || std::fflush(to) != 0) return 0;
  off_t from_offset = static_cast<off_t>(offset);
  uint64_t copied = 0;
  while (copied < size) {
    // At most 1 GiB (1 << 30) per call, so the length always fits a size_t; a 3 GiB copy takes at
    // least three calls.
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - copied, 1u << 30));
    ssize_t done = copy_file_range(fileno(from), &from_offset, fileno(to), nullptr, chunk, 0);
    // A short count of 0 or an error stops the loop; the returned count, possibly less than
    // `size`, tells how far the copy got.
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

bool RemoveFile(const char* path) { return unlink(SystemPath(path).c_str()) == 0; }

bool IsExistingFolder(const char* path) {
  struct stat info;
  return stat(SystemPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateFolder(const char* path) { return mkdir(SystemPath(path).c_str(), 0777) == 0; }

bool PathExists(const char* path) {
  struct stat info;
  // lstat, so a symbolic link whose target is gone still counts as existing.
  return lstat(SystemPath(path).c_str(), &info) == 0;
}

std::string NotAFolderReason() { return std::strerror(ENOTDIR); }

namespace {

// Fills kind, size and identity from a stat result; `size` is set only for a regular file, `what`
// only for kOther, and `identity` is always marked known.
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

}  // namespace

bool InspectPath(const std::string& path, bool follow, FolderEntry* entry, std::string* reason) {
  struct stat info;
  // `follow` picks stat, which describes a link's target, or lstat, which describes the link
  // itself.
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
  // Any failure gives a default-constructed identity.
  if (!InspectPath(path, true, &entry, &reason)) return FileIdentity();
  return entry.identity;
}

FileIdentity IdentifyStandardOutput() {
  FileIdentity identity;
  struct stat info;
  // Only a regular file gets an identity; a terminal or pipe on standard output leaves it unknown.
  if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    identity.known = true;
  }
  return identity;
}

bool OpenBaseFolder(const std::string& path, BaseFolder* base, std::string* reason) {
  base->path = path;
  // O_DIRECTORY makes the open fail with ENOTDIR when the path is no folder.
  base->descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base->descriptor < 0) *reason = LastErrorReason();
  return base->descriptor >= 0;
}

void CloseBaseFolder(BaseFolder* base) {
  // The descriptor is set to -1, so a second call closes nothing.
  if (base->descriptor >= 0) close(base->descriptor);
  base->descriptor = -1;
}

namespace {

// Opens `relative` below the base folder with `flags`. Below an opened
// FOLDER no link is followed on the way, not even one swapped in for a
// folder since it was walked (openat2, where the kernel has it; else only
// the last name is kept from being a link); from the working directory
// the path is the user's own, and taken as it is.
int OpenBelow(const BaseFolder& base, const std::string& relative, int flags) {
  // An empty relative path opens the base folder itself.
  const char* path = relative.empty() ? "." : relative.c_str();
  if (base.descriptor == AT_FDCWD) return openat(AT_FDCWD, path, flags);
#ifdef SYS_openat2
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  // RESOLVE_BENEATH refuses a path leaving the base (an absolute path or too many ".."), and
  // RESOLVE_NO_SYMLINKS refuses a link anywhere on the way, failing with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, base.descriptor, path, &how, sizeof how);
  // Only ENOSYS or EPERM falls back to openat; any other error, ELOOP among them, is the answer.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
  return openat(base.descriptor, path, flags | O_NOFOLLOW);
}

}  // namespace

bool ListFolder(const std::string& path, const std::string& identify_name,
                std::vector<FolderEntry>* entries, std::string* reason) {
  BaseFolder here;
  here.descriptor = AT_FDCWD;
  return ListFolderAt(here, path, identify_name, entries, reason);
}

// The third parameter is unused here: Describe gives every listed entry its identity from fstatat.
bool ListFolderAt(const BaseFolder& base, const std::string& relative, const std::string&,
                  std::vector<FolderEntry>* entries, std::string* reason) {
  int fd = OpenBelow(base, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    *reason = LastErrorReason();
    if (fd >= 0) close(fd);
    return false;
  }
  // errno is cleared before each readdir, since a null return means the end only when errno stays
  // 0; fstatat and faccessat inside the loop may set it.
  errno = 0;
  while (dirent* found = readdir(dir)) {
    FolderEntry entry;
    entry.name = found->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    struct stat info;
    // AT_SYMLINK_NOFOLLOW describes a link as a link. An entry that cannot be described is still
    // listed, with `problem` set and its kind left as FolderEntry sets it.
    if (fstatat(dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      Describe(info, &entry);
      if (entry.kind == EntryKind::kFile) {
        // Asked beside the folder's listing: far cheaper than opening it.
        entry.readable_known = true;
        // AT_EACCESS checks with the effective user and group ids, the ones an open would use.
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
  bool complete = errno == 0;
  if (!complete) *reason = LastErrorReason();
  closedir(dir);
  return complete;
}

std::string BaseName(const std::string& path) {
  // Trailing slashes are skipped: "a/b//" gives end 2 and start 1, so "b"; a path of slashes only
  // gives "".
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t start = path.find_last_of('/', end);
  return path.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Trailing slashes and the slashes before the last name are dropped: "a//b" gives "a", "/a" gives
// "/", "b" gives ".", and a path of slashes only gives "/".
std::string ParentFolder(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return ".";
  size_t keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

namespace {

// A descriptor for reading `path` below the folder `at`; O_NONBLOCK keeps a
// pipe put in the file's place from blocking the open, and changes nothing
// for a regular file.
int OpenForReading(const BaseFolder& base, const std::string& path, bool follow,
                   std::string* reason) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd = OpenBelow(base, path, flags);
  // With `follow` false, ELOOP comes from O_NOFOLLOW or from openat2 meeting a link, and is worded
  // for the user.
  if (fd < 0) *reason = errno == ELOOP && !follow ? "it is a symbolic link" : LastErrorReason();
  return fd;
}

BaseFolder WorkingDirectory() {
  BaseFolder here;
  here.descriptor = AT_FDCWD;
  return here;
}

FILE* InputStream(int fd, uint64_t* size, std::string* reason) {
  // A failed open has already set `reason`; it is passed through unchanged.
  if (fd < 0) return nullptr;
  struct stat info;
  // The check is made on the opened descriptor, so it describes the very file that will be read,
  // whatever its name points to now; the size comes from the same fstat.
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
  return InputStream(OpenForReading(WorkingDirectory(), path, follow, reason), size, reason);
}

FILE* OpenInputFileAt(const BaseFolder& base, const std::string& relative, uint64_t* size,
                      std::string* reason) {
  return InputStream(OpenForReading(base, relative, false, reason), size, reason);
}

// Opens and closes a descriptor without checking it is a regular file.
bool CanReadFile(const std::string& path, bool follow, std::string* reason) {
  int fd = OpenForReading(WorkingDirectory(), path, follow, reason);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string LastErrorReason() { return std::strerror(errno); }

std::string LastSystemReason() { return LastErrorReason(); }

FILE* CreateArchiveFile(const std::string& path, std::string* reason, bool* name_taken) {
  *name_taken = false;
  // The record holds a whole path of up to this many bytes.
  if (path.size() >= kArchiveRecordSize) {
    *reason = "the name is too long";
    return nullptr;
  }
  HoldEndingSignals();
  // O_EXCL fails with EEXIST when anything stands at the name, a dangling link included, which
  // sets `name_taken`. The signals are held so that no ending falls between the file being made
  // and its record.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    RecordArchiveFile(path.c_str());
  } else {
    *name_taken = errno == EEXIST;
    *reason = LastErrorReason();
  }
  ReleaseEndingSignals();
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    *reason = LastErrorReason();
    close(fd);
    // The file was already recorded; DropArchiveFile removes it and forgets the record.
    DropArchiveFile(nullptr, path);
  }
  return file;
}

// Moves `from` in the folder `from_dir` to `to` in `to_dir` where nothing
// stands: a rename that refuses to replace, or where the file system has
// none, a second link then the first one removed, or where it has no links
// either, an empty file made only if nothing stands there, then replaced.
// errno EEXIST when something does.
bool MoveWithoutReplacing(int from_dir, const char* from, int to_dir, const char* to) {
  // RENAME_NOREPLACE fails with EEXIST when `to` exists; only a kernel or file system without the
  // flag goes on to the fallbacks.
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (linkat(from_dir, from, to_dir, to, 0) == 0) {
    // The first name's removal is not checked: the file already stands at `to`.
    unlinkat(from_dir, from, 0);
    return true;
  }
  // Only a file system that cannot link goes on; EEXIST from linkat is returned as it is.
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
  // O_EXCL claims the name, so the rename that follows replaces only the empty file made here.
  int fd = openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  if (renameat(from_dir, from, to_dir, to) == 0) return true;
  // The empty file is ours, made just now: it does not stay in the way.
  int error = errno;
  unlinkat(to_dir, to, 0);
  errno = error;
  return false;
}

Placed PlaceArchiveFile(FILE* file, const std::string& path, const std::string& out, bool replace,
                        std::string* reason) {
  // fclose flushes the stream; a failure may leave the archive incomplete, so it is dropped.
  if (std::fclose(file) != 0) {
    *reason = LastErrorReason();
    DropArchiveFile(nullptr, path);
    return Placed::kFailed;
  }
  HoldEndingSignals();
  Placed placed = Placed::kPlaced;
  // With `replace`, rename takes the place of any file standing at `out`.
  bool moved = replace ? rename(path.c_str(), out.c_str()) == 0
                       : MoveWithoutReplacing(AT_FDCWD, path.c_str(), AT_FDCWD, out.c_str());
  if (!moved) {
    // errno is read for both results before unlink can change it.
    placed = !replace && errno == EEXIST ? Placed::kAppeared : Placed::kFailed;
    *reason = LastErrorReason();
    unlink(path.c_str());
  }
  // Forgotten in either case: on success the temporary name no longer exists, on failure it has
  // just been unlinked.
  ForgetArchiveFile();
  ReleaseEndingSignals();
  return placed;
}

void DropArchiveFile(FILE* file, const std::string& path) {
  // `file` is null when the caller has closed the stream already.
  if (file != nullptr) std::fclose(file);
  HoldEndingSignals();
  unlink(path.c_str());
  ForgetArchiveFile();
  ReleaseEndingSignals();
}

bool TruncateFile(FILE* file, uint64_t size) {
  // The flush comes first, so buffered bytes are not written past the new end after the
  // truncation; the stream's position is not moved.
  return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}
