// Whole extraction of any file: the bytes are written as an archive, kobrex
// extracts it into a folder that holds only the planted links below, and the
// harness checks what a user relies on: nothing outside the destination, no
// temporary file left, and an exit status that tells the truth about the
// lines printed. The folders lie on a tmpfs where the system has one.
//
// The archive lies in base/a/b/c beside the destination base/a/b/c/out, so
// that a name escaping the destination by up to three levels would show in
// the folders the harness watches. The destination holds links planted as
// another user would: "link" and "deep/link" to the folder base/outside,
// and "file" to the file base/outside-file, which must keep its bytes;
// names through them, or links at a member's own path, must never lead
// outside.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KOBREX_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KOBREX_FUZZ_SANITIZED 1
#endif
#endif
#if defined(KOBREX_FUZZ_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

#include "archive/destination.h"
#include "cli/extract.h"
#include "cli/startup.h"
#include "common/max_path.h"
#include "fuzz_files.h"
#include "platform/code_page.h"

namespace {

std::string base;    // this process's own folder below the temporary one
int output_fd = -1;  // standard output goes to this file

// The folders outside the destination are watched rather than listed after
// each run: no entry may be made in them, moved in or out, or removed while
// kobrex runs (the harness's own writes to stdout, archive.bin and
// outside-file change no entry).
int watch_fd = -1;
std::vector<std::pair<int, std::string>> watched;  // descriptor, folder below base
constexpr uint32_t kWatchedEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
std::string output_path;

using fuzz_files::List;
using fuzz_files::RemoveTree;

// The folders are removed however the process ends: at exit, on a failed
// check, and when a sanitizer finds an error (on a tmpfs they would hold
// memory until the machine restarts). Replaying the input saved for the
// failure makes them again.
void RemoveBase() {
  if (!base.empty()) RemoveTree(base);
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "extract_fuzz: %s\n", what);
    RemoveBase();
    std::abort();
  }
}

// The paths of the members whose lines ended in "ok", as the file system
// names them: a line is "<path>. <n> bytes", then " -> <m> bytes." or ".",
// then "ok", and a backslash that is no trail byte separates folders.
// (Matched by hand: a regular expression cost more than the extraction, and
// its code would add coverage of its own to what the fuzzer steers by.)

// True when `text[*at..]` begins with an optional '-' and at least one
// digit; *at moves past them.
bool SkipNumber(const std::string& text, size_t* at) {
  size_t k = *at;
  if (k < text.size() && text[k] == '-') ++k;
  size_t digits = k;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
  if (k == digits) return false;
  *at = k;
  return true;
}

bool SkipText(const std::string& text, size_t* at, const char* expected) {
  size_t length = std::strlen(expected);
  if (text.compare(*at, length, expected) != 0) return false;
  *at += length;
  return true;
}

// The path of a completed member's line, or false for any other line. The
// path may itself hold ". " and digits: every place where the tail could
// begin is tried, the leftmost-longest path winning as with the greedy
// "^(.*)\. ".
bool CompletedLinePath(const std::string& line, std::string* path) {
  for (size_t cut = line.size(); cut-- > 0;) {
    if (line[cut] != '.') continue;
    size_t at = cut + 1;
    if (!SkipText(line, &at, " ") || !SkipNumber(line, &at) || !SkipText(line, &at, " bytes")) {
      continue;
    }
    size_t plain = at;
    bool tail = SkipText(line, &plain, ".ok") && plain == line.size();
    if (!tail) {
      size_t decoded = at;
      tail = SkipText(line, &decoded, " -> ") && SkipNumber(line, &decoded) &&
             SkipText(line, &decoded, " bytes.ok") && decoded == line.size();
    }
    if (tail) {
      *path = line.substr(0, cut);
      return true;
    }
  }
  return false;
}

std::set<std::string> CompletedPaths(const std::string& printed) {
  std::set<std::string> paths;
  size_t begin = 0;
  while (begin < printed.size()) {
    size_t end = printed.find('\n', begin);
    if (end == std::string::npos) end = printed.size();
    std::string path;
    if (CompletedLinePath(printed.substr(begin, end - begin), &path)) {
      for (size_t k = 0; k < path.size(); ++k) {
        if (IsLeadByte(static_cast<unsigned char>(path[k])) && k + 1 < path.size()) {
          ++k;
        } else if (path[k] == '\\') {
          path[k] = '/';
        }
      }
      paths.insert(path);
      // A stream that takes no UTF-8 gets the names' code page 932 bytes,
      // while the files are named in UTF-8: the path as the disk names it.
      std::string on_disk;
      size_t start = 0;
      while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string component = path.substr(start, slash - start);
        char native[kNativeNameSize];
        on_disk +=
            component.size() < kMaxPath ? MemberNameOnDisk(component.c_str(), native) : component;
        if (slash < path.size()) on_disk += '/';
        start = slash + 1;
      }
      paths.insert(on_disk);
    }
    begin = end + 1;
  }
  return paths;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// True for the names kobrex gives its temporary files: "~kb", twelve hex
// digits, ".tmp", or beside a long path "~" and up to twelve hex digits.
bool IsTemporaryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name[0] != '~') return false;
  size_t hex = 1;
  while (hex < name.size() && IsHexDigit(name[hex])) ++hex;
  if (hex == name.size() && hex - 1 <= 12) return true;
  if (name.size() != 3 + 12 + 4 || name.compare(0, 3, "~kb") != 0 ||
      name.compare(15, 4, ".tmp") != 0) {
    return false;
  }
  for (size_t k = 3; k < 15; ++k) {
    if (!IsHexDigit(name[k])) return false;
  }
  return true;
}

void PlantFile(const std::string& path, const char* text) {
  FILE* planted = std::fopen(path.c_str(), "wb");
  Check(planted != nullptr && std::fputs(text, planted) >= 0 && std::fclose(planted) == 0,
        "cannot plant a file");
}

// Reads the events of the watched folders so far, each told as "made
// a/b/name" or "removed a/b/name".
std::vector<std::string> TakeEvents() {
  std::vector<std::string> seen;
  alignas(inotify_event) char buffer[8192];
  ssize_t got;
  while ((got = read(watch_fd, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + got;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
      std::string folder = "?/";
      for (const auto& watch : watched) {
        if (watch.first == event->wd) folder = watch.second;
      }
      const char* what = (event->mask & IN_Q_OVERFLOW) != 0               ? "lost events of"
                         : (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 ? "made"
                                                                          : "removed";
      seen.push_back(std::string(what) + " " + folder + (event->len != 0 ? event->name : ""));
      at += sizeof(inotify_event) + event->len;
    }
  }
  return seen;
}

// What is planted in the destination: a folder and three links, each kept
// from one run to the next while it stands as planted (removing and making
// them again cost more than the extraction).
struct Planted {
  const char* path;    // below the destination, as List names it
  const char* target;  // of a link, below `base` when it begins with '/'; null for the folder
  bool standing;
};
Planted planted[] = {
    {"deep/", nullptr, false},
    {"link", "/outside", false},
    {"deep/link", "../link", false},
    {"file", "/outside-file", false},
};

std::string LinkTarget(const Planted& entry) {
  return entry.target[0] == '/' ? base + entry.target : entry.target;
}

void PlantDestination(const std::string& out) {
  for (Planted& entry : planted) {
    if (entry.standing) continue;
    std::string path = out + "/" + entry.path;
    bool made = entry.target == nullptr ? mkdir(path.c_str(), 0777) == 0
                                        : symlink(LinkTarget(entry).c_str(), path.c_str()) == 0;
    Check(made, "cannot plant the destination's links");
    entry.standing = true;
  }
}

// Empties the destination `out` for the next run, given every path below
// `base` as List names them, leaving what stands as planted.
void ClearDestination(const std::string& out, const std::vector<std::string>& everything) {
  const std::string below = "a/b/c/out/";
  for (Planted& entry : planted) entry.standing = false;
  for (auto it = everything.rbegin(); it != everything.rend(); ++it) {
    if (it->compare(0, below.size(), below) != 0) continue;
    std::string relative = it->substr(below.size());
    if (relative.empty()) continue;  // the destination itself
    std::string path = out + "/" + relative;
    bool keep = false;
    for (Planted& entry : planted) {
      if (relative != entry.path) continue;
      if (entry.target == nullptr) {
        keep = true;  // named with a '/', so still a folder
      } else {
        char target[kMaxPathBytes];
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        keep = length >= 0 && std::string(target, static_cast<size_t>(length)) == LinkTarget(entry);
      }
      entry.standing = keep;
    }
    if (keep) continue;
    bool removed = relative.back() == '/' ? rmdir(path.c_str()) == 0 : unlink(path.c_str()) == 0;
    Check(removed, "cannot clear the destination");
  }
}

bool Init() {
  // In memory where the system has a tmpfs: on a disk the folders made and
  // removed each run cost most of its time.
  std::string parent = fuzz_files::FolderParent();
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    const char* temporary = std::getenv("TMPDIR");
    parent = temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp";
  }
  std::string pattern = parent + "/kobrex-fuzz-XXXXXX";
  Check(mkdtemp(&pattern[0]) != nullptr, "no temporary folder");
  base = pattern;
  // The program's lines go to a file the harness reads back after each run.
  output_path = base + "/stdout";
  output_fd = open(output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Check(output_fd >= 0, "no output file");
  std::fflush(stdout);
  dup2(output_fd, 1);
  std::atexit(RemoveBase);
#if defined(KOBREX_FUZZ_SANITIZED)
  __sanitizer_set_death_callback(RemoveBase);
#endif
  // What lies outside the destination is planted once: each run checks that
  // it is unchanged, and fails at once if not.
  for (const char* step : {"/a", "/a/b", "/a/b/c", "/outside"}) {
    Check(mkdir((base + step).c_str(), 0777) == 0, "cannot make the folders");
  }
  PlantFile(base + "/outside-file", "outside");
  watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Check(watch_fd >= 0, "cannot watch the folders");
  for (const char* folder : {"", "a/", "a/b/", "a/b/c/", "outside/"}) {
    int watch = inotify_add_watch(watch_fd, (base + "/" + folder).c_str(), kWatchedEvents);
    Check(watch >= 0, "cannot watch the folders");
    watched.emplace_back(watch, folder);
  }
  return true;
}

}  // namespace

// The sanitizer holds freed memory back (256 MiB by default) to catch uses
// after free: 16 MiB holds hundreds of runs' worth, and the memory stays
// warm instead of being faulted in anew.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  std::string folder = base + "/a/b/c";
  std::string archive = folder + "/archive.bin";
  FILE* file = std::fopen(archive.c_str(), "wb");
  Check(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
        "cannot write the archive");

  std::fflush(stdout);
  Check(ftruncate(output_fd, 0) == 0 && lseek(output_fd, 0, SEEK_SET) == 0, "cannot reset output");
  char prefix[kMaxPathBytes];
  Check(MakeDestinationPrefix((folder + "/out").c_str(), prefix), "prefix");
  CreateFolderTree(prefix);
  PlantDestination(folder + "/out");
  TakeEvents();  // the harness's own: the destination, made by the first run
  int status = ExtractArchiveFile(archive.c_str(), prefix);
  std::fflush(stdout);

  std::string printed;
  char chunk[4096];
  ssize_t got;
  off_t at = 0;
  while ((got = pread(output_fd, chunk, sizeof chunk, at)) > 0) {
    printed.append(chunk, static_cast<size_t>(got));
    at += got;
  }
  bool reported = printed.find("Error : ") != std::string::npos;
  Check(status == kExitSuccess || status == kExitFailure, "an exit status of neither kind");
  Check((status == kExitFailure) == reported, "the exit status and the lines disagree");

  std::vector<std::string> changes = TakeEvents();
  for (const std::string& change : changes) {
    std::fprintf(stderr, "extract_fuzz: %s\n", change.c_str());
  }
  Check(changes.empty(), "something outside the destination was made or removed");

  std::vector<std::string> everything;
  List(base, "a/b/c/out/", &everything);
  std::set<std::string> completed = CompletedPaths(printed);
  for (const std::string& path : everything) {
    // A member may itself be named like a temporary file; then its line
    // says it was completed.
    bool left_behind = IsTemporaryName(path) && completed.count(base + "/" + path) == 0;
    if (left_behind) std::fprintf(stderr, "extract_fuzz: left %s\n", path.c_str());
    Check(!left_behind, "a temporary file was left behind");
  }
  char kept[16] = {};
  FILE* planted = std::fopen((base + "/outside-file").c_str(), "rb");
  Check(planted != nullptr, "the outside file is gone");
  size_t kept_size = std::fread(kept, 1, sizeof kept - 1, planted);
  std::fclose(planted);
  Check(kept_size == 7 && std::strcmp(kept, "outside") == 0, "the outside file was written");
  ClearDestination(folder + "/out", everything);
  return 0;
}
