#include "archive/destination.h"

#include <cstring>

#include "common/max_path.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "platform/process.h"

namespace {

// "C:\" or "C:/" at the start of `path`: a drive's root, on Windows only (on
// Linux "c:" is a folder's name like any other).
bool StartsWithDriveRoot(const char* path) {
  char letter = static_cast<char>(path[0] | 0x20);
  return kNativeSeparator == '\\' && letter >= 'a' && letter <= 'z' && path[1] == ':' &&
         IsSeparatorByte(path[2]);
}

}  // namespace

bool MakeDestinationPrefix(const char* dest_dir, char* prefix) {
  prefix[0] = '\0';
  size_t length = std::strlen(dest_dir);
  if (length == 0) return true;  // an empty dest_dir is the same as none
  if (length >= kMaxPathBytes || PathLength(dest_dir) >= kMaxPath) return false;
  // Room for a separator beyond, so that the append can never overrun; a
  // result that does not fit kMaxPath is refused afterwards.
  char work[kMaxPathBytes + 1];
  CopyString(work, dest_dir);
  if (!AppendSeparator(work) || PathLength(work) >= kMaxPath) return false;
  CopyString(prefix, work);
  return true;
}

namespace {

// The length of `path` up to and with the separator that ends the share of
// a network path whose server begins at `server`; the whole path when it
// has no such separator.
size_t ShareEnd(const char* path, const char* server) {
  const char* server_end = FindSeparator(server, Script::kSystem);
  const char* share_end = server_end == nullptr ? nullptr : FindSeparator(server_end + 1, Script::kSystem);
  if (share_end == nullptr) return std::strlen(path);
  return static_cast<size_t>(share_end + 1 - path);
}

}  // namespace

size_t RootLength(const char* path) {
  if (kNativeSeparator == '\\') {
    // \\?\C:\ and \\?\UNC\server\share\, which Windows takes as written;
    // \\?\ before anything else (a volume's name) has that as its root.
    if (std::strncmp(path, "\\\\?\\", 4) == 0) {
      const char* rest = path + 4;
      if ((rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
          (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\') {
        return ShareEnd(path, rest + 4);
      }
      const char* end = FindSeparator(rest, Script::kSystem);
      return end == nullptr ? std::strlen(path) : static_cast<size_t>(end + 1 - path);
    }
    // \\server\share\, either separator anywhere.
    if (IsSeparatorByte(path[0]) && IsSeparatorByte(path[1])) return ShareEnd(path, path + 2);
  }
  if (StartsWithDriveRoot(path)) return 3;
  if (IsSeparatorByte(path[0])) return 1;
  return 0;
}

bool HasFolderNameWindowsChanges(const char* path) {
  // Windows takes a "\\?\" path as written: no name in it changes, but a
  // slash is no separator there, and no folder can be named with one.
  if (std::strncmp(path, "\\\\?\\", 4) == 0) {
    return FindCharacter(path, '/', Script::kSystem) != nullptr;
  }
  const char* component = path + RootLength(path);
  while (*component != '\0') {
    const char* end = FindSeparator(component, Script::kSystem);
    size_t length = end == nullptr ? std::strlen(component) : static_cast<size_t>(end - component);
    bool dots = (length == 1 && component[0] == '.') ||
                (length == 2 && component[0] == '.' && component[1] == '.');
    if (length > 0 && !dots && (component[length - 1] == ' ' || component[length - 1] == '.')) {
      return true;
    }
    if (end == nullptr) break;
    component = end + 1;
  }
  return false;
}

bool CreateFolderTree(const char* path, std::string* failed, std::string* reason) {
  // One byte beyond, so that appending the separator cannot overrun.
  char work[kMaxPathBytes + 1];
  if (std::strlen(path) >= kMaxPathBytes || PathLength(path) >= kMaxPath) return false;
  CopyString(work, path);
  if (work[0] == '\0') return false;
  AppendSeparator(work);

  // Walk the steps that follow the root (which is never made), each one the
  // path up to a separator; the separator becomes the native one. Two
  // separators in a row make no step of their own.
  char* step_end;
  char* from = work + RootLength(work);
  for (char* root = work; (root = FindSeparator(root, Script::kSystem)) != nullptr && root < from;
       ++root) {
    *root = kNativeSeparator;
  }
  while ((step_end = FindSeparator(from, Script::kSystem)) != nullptr) {
    if (step_end != from) {
      *step_end = '\0';
      bool exists = IsExistingFolder(work) || CreateFolder(work);
      if (!exists) {
        if (reason != nullptr) {
          *reason = LastSystemReason();
          // Where a file stands in the folder's place, making it says the
          // name exists: what is wrong is that it is no folder.
          if (PathExists(work)) *reason = NotAFolderReason();
        }
        if (failed != nullptr) *failed = work;
        return false;
      }
      *step_end = kNativeSeparator;
    }
    *step_end = kNativeSeparator;
    from = step_end + 1;
  }
  return true;
}
