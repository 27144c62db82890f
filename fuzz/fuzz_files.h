// Files for the harnesses that need them: a folder of the process's own
// in /dev/shm (memory, not disk) or where the run says, whole files
// written and read back, trees listed and removed. POSIX only, as the harnesses are.
#ifndef KOBREX_FUZZ_FUZZ_FILES_H_
#define KOBREX_FUZZ_FUZZ_FILES_H_

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace fuzz_files {

inline void Fail(const char* harness, const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s: %s%s%s\n", harness, what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Every path below `root` + "/" + `relative`, relative to `root`; folders
// end in '/'. Links are listed, never followed.
inline void List(const std::string& root, const std::string& relative,
                 std::vector<std::string>* out) {
  DIR* dir = opendir((root + "/" + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative + name;
    // The entry's own kind, a link not followed; asked of the system only
    // where the listing does not tell it.
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      folder = lstat((root + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (folder) {
      out->push_back(path + "/");
      List(root, path + "/", out);
    } else {
      out->push_back(path);
    }
  }
  closedir(dir);
}

inline void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  std::vector<std::string> names;
  List(path, "", &names);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::string full = path + "/" + *it;
    if (it->back() == '/') {
      rmdir(full.c_str());
    } else {
      unlink(full.c_str());
    }
  }
  rmdir(path.c_str());
}

inline bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = (size == 0 || std::fwrite(data, 1, size, file) == size);
  return std::fclose(file) == 0 && written;
}

inline bool ReadWhole(const std::string& path, std::string* bytes) {
  bytes->clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
  std::fclose(file);
  return true;
}

// The files below `root` (no folders) with their bytes; links as
// "-> target".
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::vector<std::string> paths;
  List(root, "", &paths);
  std::map<std::string, std::string> files;
  for (const std::string& path : paths) {
    if (path.back() == '/') continue;
    std::string full = root + "/" + path;
    struct stat info;
    if (lstat(full.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      files[path] = "-> link";
      continue;
    }
    ReadWhole(full, &files[path]);
  }
  return files;
}

// Where the harnesses make their folders: KOBREX_FUZZ_DIR when set (a
// folder tools/run-fuzzers makes for its run and removes however the run
// ends: libFuzzer leaves by _Exit on a crash, a timeout or a signal, and
// no exit handler of ours runs then), else /dev/shm.
inline std::string FolderParent() {
  const char* chosen = std::getenv("KOBREX_FUZZ_DIR");
  return chosen != nullptr && chosen[0] != '\0' ? chosen : "/dev/shm";
}

// The process's own folder, made once and removed at exit.
inline const std::string& Base(const char* harness) {
  static std::string base;
  if (base.empty()) {
    std::string pattern = FolderParent() + "/kobrex-" + harness + "-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) Fail(harness, "no folder for the harness", pattern);
    base = text.data();
    std::atexit([] { RemoveTree(base); });
  }
  return base;
}

}  // namespace fuzz_files

#endif  // KOBREX_FUZZ_FUZZ_FILES_H_
