#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/code_page.h"
#include "platform/ending.h"
#include "platform/member_output.h"
#include "platform/move-posix.h"
#include "platform/path_bytes.h"

const bool kWholePathsReachTheSystem = false;
const bool kWindowsFileNames = false;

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
  folder->descriptor = open(prefix[0] == '\0' ? "." : SystemPath(prefix).c_str(),
                            kFolderAccess | O_DIRECTORY | O_CLOEXEC);
  return folder->descriptor >= 0;
}

FolderStep OpenMemberFolder(const OutputFolder& parent, const char* stored_name,
                            OutputFolder* child) {
  char native[kNativeNameSize];
  const char* name = MemberNameOnDisk(stored_name, native);
  child->path[0] = '\0';
  child->descriptor = -1;
  const int flags = kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  bool made = false;
  int fd = openat(parent.descriptor, name, flags);
  if (fd < 0 && errno == ENOENT) {
    HoldEndingSignals();
    made = mkdirat(parent.descriptor, name, 0777) == 0;
    if (made) RecordMadeFolder(parent.descriptor, name);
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
    ForgetLastMadeFolder();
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
  const char* name = MemberNameOnDisk(stored_name, native);
  HoldEndingSignals();
  int fd = openat(folder.descriptor, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    RecordTemporaryFile(folder.descriptor, name, nullptr);
  } else {
    *name_taken = errno == EEXIST;
  }
  ReleaseEndingSignals();
  return fd < 0 ? nullptr : WritingStream(fd);
}

bool CloseTemporaryFile(FILE* file) { return std::fclose(file) == 0; }

Standing WhatStandsAt(const OutputFolder& folder, const char* stored_name) {
  char native[kNativeNameSize];
  struct stat info;
  if (fstatat(folder.descriptor, MemberNameOnDisk(stored_name, native), &info,
              AT_SYMLINK_NOFOLLOW) != 0) {
    return Standing::kNothing;
  }
  if (S_ISREG(info.st_mode)) return Standing::kFile;
  if (S_ISDIR(info.st_mode)) return Standing::kFolder;
  if (S_ISLNK(info.st_mode)) return Standing::kLink;
  return Standing::kOther;
}

Moved MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name,
                        bool replace) {
  char native_temporary[kNativeNameSize];
  char native_name[kNativeNameSize];
  const char* from = MemberNameOnDisk(temporary, native_temporary);
  const char* to = MemberNameOnDisk(name, native_name);
  int fd = folder.descriptor;
  HoldEndingSignals();
  Moved moved = Moved::kFailed;
  if (replace) {
    if (renameat(fd, from, fd, to) == 0) moved = Moved::kMoved;
  } else if (MoveWithoutReplacing(fd, from, fd, to)) {
    moved = Moved::kMoved;
  } else if (errno == EEXIST) {
    moved = Moved::kNameTaken;
  }
  if (moved == Moved::kMoved) ForgetTemporaryFile();
  ReleaseEndingSignals();
  return moved;
}

void RemoveTemporaryFile(const OutputFolder& folder, const char* name) {
  char native[kNativeNameSize];
  HoldEndingSignals();
  unlinkat(folder.descriptor, MemberNameOnDisk(name, native), 0);
  ForgetTemporaryFile();
  ReleaseEndingSignals();
}

void RemoveMadeFolder(const OutputFolder& parent, const char* name) {
  char native[kNativeNameSize];
  HoldEndingSignals();
  unlinkat(parent.descriptor, MemberNameOnDisk(name, native), AT_REMOVEDIR);
  ForgetLastMadeFolder();
  ReleaseEndingSignals();
}

void KeepMadeFolders() {
  HoldEndingSignals();
  ForgetMadeFolders();
  ReleaseEndingSignals();
}
