/*
 * Implements the same file services with the Win32 wide-character calls: each UTF-8 path is turned
 * into UTF-16 before use, failures of Win32 calls are worded through SystemReason, and C runtime
 * failures keep strerror. A BaseFolder holds only a path here, so every service below a base
 * folder joins that path with the relative name and uses the whole-path service. Streams are made
 * from raw handles with _open_osfhandle and _fdopen, after which closing the stream closes the
 * handle. As on POSIX, the temporary archive is recorded on creation and forgotten on placing or
 * dropping, each with the ending signals held.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/code_page.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "platform/path_bytes.h"

FILE* OpenFileForReading(const char* path, std::string* reason) {
  // A folder is refused by its attributes before any open, with EISDIR as the reason.
  if (IsExistingFolder(path)) {
    if (reason != nullptr) *reason = std::strerror(EISDIR);
    return nullptr;
  }
  FILE* file = _wfopen(Utf8ToWide(path).c_str(), L"rb");
  if (file == nullptr && reason != nullptr) *reason = LastErrorReason();
  // The archive is read in a few large reads at chosen offsets: straight
  // into the reader's buffers, with no buffer of the stream's own between.
  if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

FILE* ReopenFileForReading(FILE* file, std::string* reason) {
  // A new handle of the same file object's file, with a position of its own.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // ReadFileAt seeks and then reads, so each stream needs a position of its own for reads not to
  // disturb each other.
  HANDLE again = ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (again == INVALID_HANDLE_VALUE) {
    if (reason != nullptr) *reason = LastErrorReason();
    return nullptr;
  }
  // On success the descriptor owns the handle; on failure the handle is still this function's, and
  // is closed.
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(again);
    if (reason != nullptr) *reason = std::strerror(EMFILE);
    return nullptr;
  }
  FILE* reopened = _fdopen(descriptor, "rb");
  if (reopened == nullptr) {
    if (reason != nullptr) *reason = std::strerror(errno);
    // Closing the descriptor closes the handle as well.
    _close(descriptor);
    return nullptr;
  }
  setvbuf(reopened, nullptr, _IONBF, 0);
  return reopened;
}

bool SeekFileTo(FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool MeasureFile(FILE* file, uint64_t* size) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  __int64 end = _ftelli64(file);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return _fseeki64(file, 0, SEEK_SET) == 0;
}

bool ReadFileAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
  // A short fread, as at the end of the file, makes the read fail.
  return SeekFileTo(file, offset) && std::fread(buffer, 1, size, file) == size;
}

uint64_t CopyFileBytes(FILE*, uint64_t, FILE*, uint64_t) {
  return 0;  // no such copy: the caller reads and writes
}

bool IsExistingFolder(const char* path) {
  DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(const char* path) {
  return CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr) != 0;
}

bool PathExists(const char* path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// The system's words for a failure of a Win32 service, in English where it
// has them, in UTF-8.
std::string SystemReason(DWORD code) {
  // The buffer holds 512 UTF-16 units. English is asked for first; when that fails, language 0
  // lets the system choose.
  wchar_t text[512] = L"";
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                text, 512, nullptr);
  if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, text, 512, nullptr);
  // The text is ended within the buffer whatever length came back.
  text[length < 512 ? length : 511] = L'\0';
  std::string reason = WideToUtf8(text);
  // Trailing line breaks, spaces and periods go: "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  // A code without text is named by its number, as "error 5".
  if (reason.empty()) reason = "error " + std::to_string(code);
  return reason;
}

void Describe(DWORD attributes, uint64_t size, FolderEntry* entry) {
  entry->size = 0;
  entry->what = "";
  // A reparse point is tested first, so a link to a folder counts as a link; only a file gets a
  // size.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry->kind = EntryKind::kLink;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry->kind = EntryKind::kFolder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    entry->kind = EntryKind::kOther;
    entry->what = "a device";
  } else {
    entry->kind = EntryKind::kFile;
    entry->size = size;
  }
}

}  // namespace

// The second parameter is unused here.
bool InspectPath(const std::string& path, bool, FolderEntry* entry, std::string* reason) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
    *reason = SystemReason(GetLastError());
    return false;
  }
  entry->name = BaseName(path);
  Describe(data.dwFileAttributes, uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow, entry);
  return true;
}

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity identity;
  // No access rights are asked for, as only the file information is read;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
  HANDLE handle = CreateFileW(Utf8ToWide(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    identity.device = info.dwVolumeSerialNumber;
    identity.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    identity.known = true;
  }
  CloseHandle(handle);
  return identity;
}

FileIdentity IdentifyStandardOutput() {
  FileIdentity identity;
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info;
  // Only a disk file gets an identity; GetStdHandle may return null for a process with no standard
  // output, which is checked too.
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(handle, &info)) {
    identity.device = info.dwVolumeSerialNumber;
    identity.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    identity.known = true;
  }
  return identity;
}

bool ListFolder(const std::string& path, const std::string& identify_name,
                std::vector<FolderEntry>* entries, std::string* reason) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Utf8ToWide(path) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *reason = SystemReason(GetLastError());
    return false;
  }
  do {
    FolderEntry entry;
    bool exact = false;
    entry.name = WideToUtf8(found.cFileName, &exact);
    // In a do-while, continue goes on to FindNextFileW, so "." and ".." are skipped without ending
    // the search.
    if (entry.name == "." || entry.name == "..") continue;
    Describe(found.dwFileAttributes, uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow,
             &entry);
    // A name not converted exactly is still listed, with `problem` set.
    if (!exact) {
      entry.problem = "its name is no Unicode text (a half of a surrogate pair alone)";
    } else if (entry.kind == EntryKind::kFile &&
               lstrcmpiW(found.cFileName, Utf8ToWide(identify_name).c_str()) == 0) {
      entry.identity = IdentifyFile(path + "\\" + entry.name);
    }
    entries->push_back(entry);
  } while (FindNextFileW(search, &found));
  // The loop ends when FindNextFileW fails; only ERROR_NO_MORE_FILES means the whole folder was
  // listed.
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    *reason = SystemReason(error);
    return false;
  }
  return true;
}

// The position of the last separator of `path` (a backslash that is no trail
// byte, or a slash), or npos.
static size_t LastSeparator(const std::string& path) {
  // FindLastCharacter takes a writable buffer, so it searches a copy.
  std::string copy = path;
  char* last = FindLastCharacter(&copy[0], '\\', Script::kSystem);
  size_t cut = last == nullptr ? std::string::npos : static_cast<size_t>(last - copy.c_str());
  size_t slash = path.find_last_of('/');
  // Whichever separator comes later wins: in "a\\b/c" the slash at 3.
  if (slash != std::string::npos && (cut == std::string::npos || slash > cut)) cut = slash;
  return cut;
}

// Trailing separators are cut off in turn: "a\\b\\" becomes "a\\b", then "b"; a path of separators
// only gives "".
std::string BaseName(const std::string& path) {
  // The last component after a backslash or slash that is a separator.
  std::string trimmed = path;
  for (;;) {
    size_t cut = LastSeparator(trimmed);
    if (cut == std::string::npos) return trimmed;
    if (cut + 1 < trimmed.size()) return trimmed.substr(cut + 1);
    trimmed.resize(cut);  // a trailing separator
    if (trimmed.empty()) return "";
  }
}

std::string ParentFolder(const std::string& path) {
  size_t cut = LastSeparator(path);
  if (cut == std::string::npos) {
    // A drive-relative name keeps its drive: "C:x" gives "C:", "x" gives ".".
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  // A root keeps its separator: "\\a" gives "\\" and "C:\\a" gives "C:\\"; otherwise "a\\b" gives
  // "a".
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

FILE* OpenInputFile(const std::string& path, bool follow, uint64_t* size, std::string* reason) {
  // Without `follow`, FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the check below then
  // refuses.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *reason = SystemReason(GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Refuses a pipe, a console or another non-disk handle, a folder, and a reparse point.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    *reason = "it is not a regular file";
    CloseHandle(handle);
    return nullptr;
  }
  *size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  // On success the descriptor owns the handle; otherwise it is closed here.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *reason = "cannot open it";
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    *reason = "cannot open it";
    _close(fd);
  }
  return file;
}

namespace {

std::string JoinBelow(const BaseFolder& base, const std::string& relative) {
  // An empty relative name is the base folder itself.
  if (relative.empty()) return base.path;
  return base.path + "\\" + relative;
}

}  // namespace

bool OpenBaseFolder(const std::string& path, BaseFolder* base, std::string* reason) {
  base->path = path;
  FolderEntry entry;
  // Only checks that the path is a folder now; no handle is kept, so every later service names it
  // by path again, and CloseBaseFolder has nothing to close.
  if (!InspectPath(path, true, &entry, reason)) return false;
  if (entry.kind != EntryKind::kFolder) {
    *reason = "it is not a folder";
    return false;
  }
  return true;
}

void CloseBaseFolder(BaseFolder*) {}

bool ListFolderAt(const BaseFolder& base, const std::string& relative,
                  const std::string& identify_name, std::vector<FolderEntry>* entries,
                  std::string* reason) {
  return ListFolder(JoinBelow(base, relative), identify_name, entries, reason);
}

FILE* OpenInputFileAt(const BaseFolder& base, const std::string& relative, uint64_t* size,
                      std::string* reason) {
  // Links are not followed below a base folder, as on POSIX.
  return OpenInputFile(JoinBelow(base, relative), false, size, reason);
}

bool CanReadFile(const std::string& path, bool follow, std::string* reason) {
  uint64_t size = 0;
  // Opening as an input means a non-regular file is refused as well.
  FILE* file = OpenInputFile(path, follow, &size, reason);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

std::string LastErrorReason() { return std::strerror(errno); }

std::string NotAFolderReason() { return SystemReason(ERROR_DIRECTORY); }

std::string LastSystemReason() {
  DWORD code = GetLastError();
  // A last error of 0 means no Win32 call failed, so the C runtime's errno is worded instead.
  return code != 0 ? SystemReason(code) : LastErrorReason();
}

FILE* CreateArchiveFile(const std::string& path, std::string* reason, bool* name_taken) {
  *name_taken = false;
  // The record holds a whole path of up to this many characters.
  std::wstring wide = Utf8ToWide(path);
  // Counted in UTF-16 units, the unit the record holds.
  if (wide.size() >= kArchiveRecordSize) {
    *reason = "the name is too long";
    return nullptr;
  }
  HoldEndingSignals();
  // CREATE_NEW fails when anything stands at the name. FILE_SHARE_DELETE lets a DeleteFileW, such
  // as the ending handler's, succeed while this handle is still open.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    RecordArchiveFile(path.c_str());
  } else {
    DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    *reason = SystemReason(error);
  }
  ReleaseEndingSignals();
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // If _open_osfhandle fails the handle is still ours and is closed directly; if only _fdopen
  // fails, closing the descriptor closes the handle.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  FILE* file = fd < 0 ? nullptr : _fdopen(fd, "w+b");
  if (file == nullptr) {
    *reason = "cannot open it";
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    // The file was already recorded; DropArchiveFile deletes it and forgets the record.
    DropArchiveFile(nullptr, path);
  }
  return file;
}

Placed PlaceArchiveFile(FILE* file, const std::string& path, const std::string& out, bool replace,
                        std::string* reason) {
  // The stream, and with it the handle, is closed before the move, and an archive whose last write
  // failed is dropped.
  if (std::fclose(file) != 0) {
    *reason = LastErrorReason();
    DropArchiveFile(nullptr, path);
    return Placed::kFailed;
  }
  HoldEndingSignals();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken.
  Placed placed = Placed::kPlaced;
  std::wstring wide = Utf8ToWide(path);
  if (!MoveFileExW(wide.c_str(), Utf8ToWide(out).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    DWORD error = GetLastError();
    placed = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                 ? Placed::kAppeared
                 : Placed::kFailed;
    *reason = SystemReason(error);
    // On a failed move the temporary archive is deleted.
    DeleteFileW(wide.c_str());
  }
  // Forgotten in either case: the temporary name has been moved away or deleted.
  ForgetArchiveFile();
  ReleaseEndingSignals();
  return placed;
}

void DropArchiveFile(FILE* file, const std::string& path) {
  if (file != nullptr) std::fclose(file);
  HoldEndingSignals();
  DeleteFileW(Utf8ToWide(path).c_str());
  ForgetArchiveFile();
  ReleaseEndingSignals();
}

bool TruncateFile(FILE* file, uint64_t size) {
  // The flush comes first, so no buffered bytes land past the new end; _chsize_s also lengthens a
  // file, filling with zeros.
  return std::fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}
