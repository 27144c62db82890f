#include "cli/startup.h"

#include <cstring>

#include "archive/destination.h"
#include "common/max_path.h"
#include "platform/code_page.h"
#include "platform/path_bytes.h"
#include "platform/process.h"

bool EnterProgramFolder(char* folder) {
  folder[0] = '\0';
  char path[kMaxPathBytes];
  bool exact = true;
  // A path that cannot be had, or is longer than the 259 bytes of code page
  // 932 every path keeps to (which a folder of double-byte names reaches
  // below 260 characters), leaves no folder to enter: the caller's would be
  // used.
  if (GetExecutablePath(path, kMaxPathBytes, &exact) == 0 || PathLength(path) >= kMaxPath) {
    return false;
  }
  char* last = FindLastCharacter(path, kNativeSeparator, Script::kSystem);
  if (last == nullptr) return true;
  last[1] = '\0';  // the folder keeps its trailing separator
  if (!exact) {
    // '?' stands in its name for what the code page lacks: another folder,
    // or none, would be entered.
    CopyString(folder, path);
    return false;
  }
  SetWorkingDirectory(path);
  return true;
}

bool IsRelativePath(const char* path) { return RootLength(path) == 0; }
