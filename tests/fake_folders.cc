/*
 * Fake folder and file services for tests: existing folders and files are name sets in one shared
 * FakeFolders, and each folder query and creation is logged in its calls, so a test can check the
 * steps taken and their order. The other platform services give fixed answers.
 */
#include "fake_folders.h"

#include <cstring>

#include "platform/path_bytes.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/process.h"

const char kNativeSeparator = '\\';

FakeFolders& Fake() {
  // One instance for the process; tests reset it by assigning a fresh FakeFolders.
  static FakeFolders fake;
  return fake;
}

// The Shift-JIS lead byte ranges.
bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Windows's system paths: UTF-8, measured by their bytes here.
bool IsSystemLeadByte(unsigned char) { return false; }
size_t PathLength(const char* path) { return std::strlen(path); }

uint32_t GetExecutablePath(char*, uint32_t, bool* exact) {
  *exact = true;
  return 0;
}
void SetWorkingDirectory(const char*) {}
void CopyString(char* destination, const char* source) {
  // memmove, so the two strings may overlap.
  std::memmove(destination, source, std::strlen(source) + 1);
}


bool IsExistingFolder(const char* path) {
  Fake().calls.push_back(std::string("query ") + path);
  return Fake().folders.count(path) > 0;
}

std::string LastSystemReason() { return "fake"; }

bool PathExists(const char* path) {
  return Fake().folders.count(path) > 0 || Fake().files.count(path) > 0;
}

std::string NotAFolderReason() { return "not a folder"; }

bool CreateFolder(const char* path) {
  Fake().calls.push_back(std::string("create ") + path);
  std::string name = path;
  // Logged before refusing, so a failed creation still shows in calls.
  if (name.empty() || Fake().folders.count(name) || Fake().files.count(name)) return false;
  // The parent must exist, unless the folder lies directly in a root.
  const char* last = FindLastCharacter(&name[0], '\\', Script::kSystem);
  // Index of the last backslash, e.g. "C:\a\b" gives 4 and parent "C:\a"; "out" has none and
  // "\dir" gives 0, both taken as lying in a root.
  size_t cut = last == nullptr ? std::string::npos : static_cast<size_t>(last - name.c_str());
  if (cut != std::string::npos && cut > 0 && name.substr(0, cut) != "C:" &&
      !Fake().folders.count(name.substr(0, cut))) {
    return false;
  }
  Fake().folders.insert(name);
  return true;
}

