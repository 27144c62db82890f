#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

#include "platform/ending.h"
#include "platform/files.h"
#include "platform/member_output.h"
#include "platform/path_bytes.h"

const bool kWholePathsReachTheSystem = true;
const bool kWindowsFileNames = true;

namespace {

// `folder`'s path followed by `name`, in `path` (kMaxPath bytes); false when
// it does not fit.
bool JoinInFolder(const OutputFolder& folder, const char* name, char* path) {
  size_t folder_length = std::strlen(folder.path);
  size_t name_length = std::strlen(name);
  if (folder_length + name_length >= kMaxPath) return false;
  std::memcpy(path, folder.path, folder_length);
  std::memcpy(path + folder_length, name, name_length + 1);
  return true;
}

// A stream for a handle that is open for writing; the handle is closed when
// no stream can be had.
FILE* WritingStream(HANDLE handle) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    return nullptr;
  }
  // A member is written with one write of its whole buffer.
  setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

bool OpenDestinationFolder(const char* prefix, OutputFolder* folder) {
  folder->descriptor = -1;
  folder->path[0] = '\0';
  if (std::strlen(prefix) >= kMaxPath) return false;
  // The prefix as typed: it may run through links.
  if (prefix[0] != '\0' && !IsExistingFolder(prefix)) return false;
  lstrcpyA(folder->path, prefix);
  return true;
}

FolderStep OpenMemberFolder(const OutputFolder& parent, const char* name, OutputFolder* child) {
  child->descriptor = -1;
  child->path[0] = '\0';
  char path[kMaxPath];
  // Room for the separator that follows the folder's name.
  if (!JoinInFolder(parent, name, path) || std::strlen(path) + 1 >= kMaxPath) {
    return FolderStep::kFailed;
  }
  FolderStep step = FolderStep::kOpened;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    HoldEndingSignals();
    bool made = CreateDirectoryA(path, nullptr) != 0;
    if (made) RecordMadeFolder(-1, path);
    ReleaseEndingSignals();
    if (!made) return FolderStep::kFailed;
    step = FolderStep::kMade;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FolderStep::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderStep::kFailed;
  }
  lstrcpyA(child->path, path);
  AppendSeparator(child->path);
  return step;
}

void CloseOutputFolder(OutputFolder* folder) { folder->path[0] = '\0'; }

FILE* CreateTemporaryFile(const OutputFolder& folder, const char* name, bool* name_taken) {
  *name_taken = false;
  char path[kMaxPath];
  if (!JoinInFolder(folder, name, path)) return nullptr;
  // Created and recorded in one step, with its handle, for the handler.
  HoldEndingSignals();
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  FILE* file = nullptr;
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  } else if ((file = WritingStream(handle)) == nullptr) {
    DeleteFileA(path);  // no stream for it: the handle is closed already
  } else {
    RecordTemporaryFile(-1, path, handle);
  }
  ReleaseEndingSignals();
  return file;
}

bool CloseTemporaryFile(FILE* file) {
  HoldEndingSignals();
  bool closed = std::fclose(file) == 0;
  ForgetTemporaryHandle();
  ReleaseEndingSignals();
  return closed;
}

bool MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name) {
  char from[kMaxPath];
  char to[kMaxPath];
  if (!JoinInFolder(folder, temporary, from) || !JoinInFolder(folder, name, to)) return false;
  HoldEndingSignals();
  bool moved = MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
  if (moved) ForgetTemporaryFile();
  ReleaseEndingSignals();
  return moved;
}

void RemoveTemporaryFile(const OutputFolder& folder, const char* name) {
  char path[kMaxPath];
  HoldEndingSignals();
  if (JoinInFolder(folder, name, path)) DeleteFileA(path);
  ForgetTemporaryFile();
  ReleaseEndingSignals();
}

void RemoveMadeFolder(const OutputFolder& parent, const char* name) {
  char path[kMaxPath];
  HoldEndingSignals();
  if (JoinInFolder(parent, name, path)) RemoveDirectoryA(path);
  ForgetLastMadeFolder();
  ReleaseEndingSignals();
}

void KeepMadeFolders() {
  HoldEndingSignals();
  ForgetMadeFolders();
  ReleaseEndingSignals();
}
