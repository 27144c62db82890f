#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

#include "platform/code_page.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "platform/member_output.h"
#include "platform/path_bytes.h"

const bool kWholePathsReachTheSystem = true;
const bool kWindowsFileNames = true;

namespace {

// `folder`'s path followed by the member's name `name` (code page 932) as
// the file system names it, as the wide services take it; false when the
// path does not fit kMaxPath (leaving room for `more` characters after it).
bool JoinInFolder(const OutputFolder& folder, const char* name, std::wstring* path,
                  size_t more = 0) {
  char native[kNativeNameSize];
  std::string joined = std::string(folder.path) + MemberNameOnDisk(name, native);
  if (joined.size() >= kMaxPathBytes || PathLength(joined.c_str()) + more >= kMaxPath) {
    return false;
  }
  *path = Utf8ToWide(joined);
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
  if (std::strlen(prefix) >= kMaxPathBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // The prefix as typed: it may run through links. Every failure leaves
  // its reason for LastSystemReason.
  if (prefix[0] != '\0') {
    DWORD attributes = GetFileAttributesW(Utf8ToWide(prefix).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      SetLastError(ERROR_DIRECTORY);
      return false;
    }
  }
  std::strcpy(folder->path, prefix);
  return true;
}

FolderStep OpenMemberFolder(const OutputFolder& parent, const char* name, OutputFolder* child) {
  child->descriptor = -1;
  child->path[0] = '\0';
  std::wstring path;
  // Room for the separator that follows the folder's name.
  if (!JoinInFolder(parent, name, &path, 1)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FolderStep::kFailed;
  }
  std::string utf8 = WideToUtf8(path.c_str());
  FolderStep step = FolderStep::kOpened;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    HoldEndingSignals();
    bool made = CreateDirectoryW(path.c_str(), nullptr) != 0;
    if (made) RecordMadeFolder(-1, utf8.c_str());
    ReleaseEndingSignals();
    if (!made) return FolderStep::kFailed;
    step = FolderStep::kMade;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FolderStep::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return FolderStep::kFailed;
  }
  std::strcpy(child->path, utf8.c_str());
  AppendSeparator(child->path);
  return step;
}

void CloseOutputFolder(OutputFolder* folder) { folder->path[0] = '\0'; }

FILE* CreateTemporaryFile(const OutputFolder& folder, const char* name, bool* name_taken) {
  *name_taken = false;
  std::wstring path;
  if (!JoinInFolder(folder, name, &path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::string utf8 = WideToUtf8(path.c_str());
  // Created and recorded in one step, with its handle, for the handler.
  HoldEndingSignals();
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  FILE* file = nullptr;
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  } else if ((file = WritingStream(handle)) == nullptr) {
    DeleteFileW(path.c_str());  // no stream for it: the handle is closed already
  } else {
    RecordTemporaryFile(-1, utf8.c_str(), handle);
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

Standing WhatStandsAt(const OutputFolder& folder, const char* name) {
  std::wstring path;
  if (!JoinInFolder(folder, name, &path)) return Standing::kNothing;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Standing::kNothing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Standing::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Standing::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Standing::kOther;
  return Standing::kFile;
}

Moved MoveTemporaryFile(const OutputFolder& folder, const char* temporary, const char* name,
                        bool replace) {
  std::wstring from;
  std::wstring to;
  if (!JoinInFolder(folder, temporary, &from) || !JoinInFolder(folder, name, &to)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return Moved::kFailed;
  }
  HoldEndingSignals();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken.
  Moved moved = Moved::kFailed;
  if (MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    moved = Moved::kMoved;
  } else if (!replace && (GetLastError() == ERROR_ALREADY_EXISTS ||
                          GetLastError() == ERROR_FILE_EXISTS)) {
    moved = Moved::kNameTaken;
  }
  if (moved == Moved::kMoved) ForgetTemporaryFile();
  ReleaseEndingSignals();
  return moved;
}

void RemoveTemporaryFile(const OutputFolder& folder, const char* name) {
  std::wstring path;
  HoldEndingSignals();
  if (JoinInFolder(folder, name, &path)) DeleteFileW(path.c_str());
  ForgetTemporaryFile();
  ReleaseEndingSignals();
}

void RemoveMadeFolder(const OutputFolder& parent, const char* name) {
  std::wstring path;
  HoldEndingSignals();
  if (JoinInFolder(parent, name, &path)) RemoveDirectoryW(path.c_str());
  ForgetLastMadeFolder();
  ReleaseEndingSignals();
}

void KeepMadeFolders() {
  HoldEndingSignals();
  ForgetMadeFolders();
  ReleaseEndingSignals();
}
