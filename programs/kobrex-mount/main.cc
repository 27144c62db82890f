// kobrex-mount: an archive as a read-only file system, holding what kobrex
// would unpack from it, file for file, each member decoded as it is read.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_input.h"
#include "archive/member_reader.h"
#include "archive/unpacked_tree.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kSynopsis[] = "Usage: kobrex-mount [OPTION]... ARCHIVE MOUNTPOINT\n";
const char kHelp[] =
    "Mounts ARCHIVE (either layout) at MOUNTPOINT as a read-only file system\n"
    "that holds what kobrex would unpack from it: the same folders and files,\n"
    "under the same names, each member decoded as it is read. A member kobrex\n"
    "refuses is absent, and why is said on standard error. Unmount with\n"
    "'fusermount3 -u MOUNTPOINT'.\n"
    "\n"
    "  -f, --foreground  stay in the foreground (the mount ends with the program)\n"
    "  -o OPTIONS        mount options for FUSE, comma-separated (allow_other, ...)\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when the file system was mounted and later unmounted;\n"
    "1 when ARCHIVE cannot be read or is of no known layout, or the mount\n"
    "failed; 2 for a wrong argument.\n";

// Decoded bytes kept for reads that come back: blocks of kBlockSize, the
// least recently used dropped beyond kCacheBytes.
constexpr uint64_t kBlockSize = 128u << 10;
constexpr size_t kCacheBytes = 64u << 20;
// What else the mount may hold, whatever an archive declares: the
// checkpoints of every member (about 4 KiB per MiB decoded; past this
// room, a member's later reads decode from its last checkpoint), and the
// files open at once (half a MiB of buffers each).
constexpr size_t kCheckpointBytes = 64u << 20;
constexpr int kMaxOpenFiles = 64;

struct OpenFile;

struct Mount {
  std::string archive_path;
  FILE* archive;
  ArchiveInput input;
  Recognition recognition;
  struct stat archive_stat;
  UnpackedTree tree;
  // Each member's checkpoints, shared by its readers and kept when they
  // close, so that a file opened again seeks without decoding from its
  // start; and how many more all members may have.
  std::vector<std::vector<MemberCheckpoint>> checkpoints;
  uint64_t checkpoint_room = kCheckpointBytes / sizeof(MemberCheckpoint);
  // The files open now: FUSE releases none left open when the mount ends.
  std::set<OpenFile*> open_files;
  // The cache: (member, block) -> bytes, and their order of use.
  std::list<std::pair<uint64_t, std::vector<uint8_t>>> blocks;  // front: most recent
  std::unordered_map<uint64_t, std::list<std::pair<uint64_t, std::vector<uint8_t>>>::iterator>
      block_index;
  size_t cached = 0;
  std::vector<uint8_t> spare;  // the last evicted block's storage, for the next one
};

Mount g_mount;

// An open file: its member and a reader of its own.
struct OpenFile {
  size_t member;
  MemberReader reader;
  uint64_t position;  // where the reader stands
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The archive as it was when mounted: a changed one fails every read. The
// open file is the one watched (one moved over its path is another file,
// and the mount goes on reading the one it mounted). Its time of change
// counts too, which no tool can set back: a copy that keeps the time of
// modification still changes it.
bool ArchiveUnchanged() {
  struct stat now;
  if (fstat(fileno(g_mount.archive), &now) != 0) return false;
  const struct stat& then = g_mount.archive_stat;
  return now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) &&
         SameTime(now.st_ctim, then.st_ctim);
}

// "/a/b" as the tree's key "a/b"; "" for the root.
std::string KeyOf(const char* path) { return std::string(path[0] == '/' ? path + 1 : path); }

void FillAttributes(bool folder, uint64_t size, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = folder ? S_IFDIR | 0555 : S_IFREG | 0444;
  st->st_nlink = folder ? 2 : 1;
  st->st_size = static_cast<off_t>(size);
  st->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_atim = g_mount.archive_stat.st_mtim;
  st->st_mtim = g_mount.archive_stat.st_mtim;
  st->st_ctim = g_mount.archive_stat.st_mtim;
}

int GetAttributes(const char* path, struct stat* st, fuse_file_info*) {
  std::string key = KeyOf(path);
  auto file = g_mount.tree.files.find(key);
  if (file != g_mount.tree.files.end()) {
    FillAttributes(false, g_mount.tree.members[file->second].size, st);
    return 0;
  }
  if (g_mount.tree.folders.count(key) != 0) {
    FillAttributes(true, 0, st);
    return 0;
  }
  return -ENOENT;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  auto folder = g_mount.tree.folders.find(KeyOf(path));
  if (folder == g_mount.tree.folders.end()) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const std::string& name : folder->second) {
    if (fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int OpenMember(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  auto file = g_mount.tree.files.find(KeyOf(path));
  if (file == g_mount.tree.files.end()) return -ENOENT;
  if (!ArchiveUnchanged()) return -EIO;
  const UnpackedMember& member = g_mount.tree.members[file->second];
  MemberPlan plan;
  plan.index = member.index;
  plan.offset = member.offset;
  plan.stored_size = member.stored_size;
  plan.codec = member.codec;
  plan.decoded_size = member.size;
  plan.fate = MemberFate::kUnpack;
  if (g_mount.open_files.size() >= static_cast<size_t>(kMaxOpenFiles)) return -EMFILE;
  std::unique_ptr<OpenFile> open(new (std::nothrow) OpenFile());
  if (open == nullptr) return -ENOMEM;
  open->member = file->second;
  open->position = 0;
  if (!OpenMemberReader(g_mount.input, plan, &open->reader)) return -EIO;
  ShareMemberCheckpoints(&open->reader, &g_mount.checkpoints[file->second],
                         &g_mount.checkpoint_room);
  g_mount.open_files.insert(open.get());
  info->fh = reinterpret_cast<uint64_t>(open.release());

  return 0;
}

int ReleaseMember(const char*, fuse_file_info* info) {
  OpenFile* open = reinterpret_cast<OpenFile*>(info->fh);
  g_mount.open_files.erase(open);
  CloseMemberReader(&open->reader);
  delete open;
  return 0;
}

uint64_t BlockKey(size_t member, uint64_t block) { return uint64_t{member} << 40 | block; }

const std::vector<uint8_t>* CachedBlock(size_t member, uint64_t block) {
  auto found = g_mount.block_index.find(BlockKey(member, block));
  if (found == g_mount.block_index.end()) return nullptr;
  g_mount.blocks.splice(g_mount.blocks.begin(), g_mount.blocks, found->second);
  return &found->second->second;
}

void CacheBlock(size_t member, uint64_t block, std::vector<uint8_t> bytes) {
  g_mount.cached += bytes.size();
  g_mount.blocks.emplace_front(BlockKey(member, block), std::move(bytes));
  g_mount.block_index[BlockKey(member, block)] = g_mount.blocks.begin();
  while (g_mount.cached > kCacheBytes && g_mount.blocks.size() > 1) {
    g_mount.cached -= g_mount.blocks.back().second.size();
    g_mount.block_index.erase(g_mount.blocks.back().first);
    g_mount.spare = std::move(g_mount.blocks.back().second);
    g_mount.blocks.pop_back();
  }
}

// Block `block` of the open file's member, from the cache or decoded.
const std::vector<uint8_t>* Block(OpenFile* open, uint64_t block, uint64_t size) {
  if (const std::vector<uint8_t>* cached = CachedBlock(open->member, block)) return cached;
  uint64_t start = block * kBlockSize;
  // A full cache turns over a block per read: its storage is reused.
  std::vector<uint8_t> bytes = std::move(g_mount.spare);
  g_mount.spare = std::vector<uint8_t>();
  bytes.resize(static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - start)));
  if (open->position != start) {
    if (!SeekMemberReader(&open->reader, start)) return nullptr;
    open->position = start;
  }
  int64_t got = ReadMemberBytes(&open->reader, bytes.data(), bytes.size());
  if (got != static_cast<int64_t>(bytes.size())) return nullptr;
  open->position += bytes.size();
  CacheBlock(open->member, block, std::move(bytes));
  return &g_mount.blocks.front().second;
}

int ReadMember(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  OpenFile* open = reinterpret_cast<OpenFile*>(info->fh);
  if (!ArchiveUnchanged()) return -EIO;
  uint64_t member_size = g_mount.tree.members[open->member].size;
  if (offset < 0) return -EINVAL;
  uint64_t at = static_cast<uint64_t>(offset);
  if (at >= member_size) return 0;
  uint64_t end = std::min<uint64_t>(member_size, at + size);
  // Reading on from where the file's reader stands (cat, a copy): decoded
  // straight into the caller's buffer, past the cache.
  if (at == open->position && CachedBlock(open->member, at / kBlockSize) == nullptr) {
    int64_t got = ReadMemberBytes(&open->reader, reinterpret_cast<uint8_t*>(buffer), end - at);
    if (got != static_cast<int64_t>(end - at)) return -EIO;
    open->position += static_cast<uint64_t>(got);
    return static_cast<int>(got);
  }
  size_t given = 0;
  while (at < end) {
    uint64_t block = at / kBlockSize;
    const std::vector<uint8_t>* bytes = Block(open, block, member_size);
    if (bytes == nullptr) return -EIO;
    uint64_t within = at - block * kBlockSize;
    size_t take = static_cast<size_t>(std::min<uint64_t>(bytes->size() - within, end - at));
    std::memcpy(buffer + given, bytes->data() + within, take);
    given += take;
    at += take;
  }
  return static_cast<int>(given);
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return joined;
}

int WrongArgument(const char* format, const std::string& argument) {
  std::fprintf(stderr, "kobrex-mount: ");
  std::fprintf(stderr, format, argument.c_str());
  std::fprintf(stderr, "\n%sTry 'kobrex-mount --help' for more information.\n", kSynopsis);
  return kExitUsage;
}

int Run(int argc, char** argv) {
  bool foreground = false;
  std::vector<std::string> mount_options;
  std::vector<std::string> operands;
  bool options_over = false;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    if (options_over || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_over = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%s%s", kSynopsis, kHelp);
      return 0;
    } else if (arg == "-V" || arg == "--version") {
      std::printf("kobrex-mount %s\n", KOBREX_VERSION);
      return 0;
    } else if (arg == "-f" || arg == "--foreground") {
      foreground = true;
    } else if (arg == "-o") {
      if (k + 1 >= argc || argv[k + 1][0] == '\0') return WrongArgument("%s needs its options", arg);
      mount_options.push_back(argv[++k]);
    } else if (arg.compare(0, 2, "-o") == 0) {
      mount_options.push_back(arg.substr(2));
    } else {
      return WrongArgument("unknown option '%s'", arg);
    }
  }
  if (operands.size() != 2) {
    return WrongArgument("%s", operands.size() < 2 ? "ARCHIVE and MOUNTPOINT are wanted"
                                                   : "more than ARCHIVE and MOUNTPOINT given");
  }
  for (const std::string& operand : operands) {
    if (operand.empty()) return WrongArgument("%s", "an empty ARCHIVE or MOUNTPOINT");
  }
  for (const std::string& option : mount_options) {
    // The mount stays read-only: "rw" (alone or among others) is refused.
    std::string list = "," + option + ",";
    if (list.find(",rw,") != std::string::npos) {
      return WrongArgument("-o %s: the mount is read-only", option);
    }
  }
  char resolved[PATH_MAX];
  struct stat point_stat;
  if (realpath(operands[1].c_str(), resolved) == nullptr || stat(resolved, &point_stat) != 0) {
    std::fprintf(stderr, "kobrex-mount: %s: %s\n", operands[1].c_str(), std::strerror(errno));
    return kExitFailure;
  }
  if (!S_ISDIR(point_stat.st_mode)) {
    std::fprintf(stderr, "kobrex-mount: %s: not a folder\n", operands[1].c_str());
    return kExitFailure;
  }
  const std::string point = resolved;
  g_mount.archive_path = operands[0];
  std::string reason;
  g_mount.archive = OpenFileForReading(operands[0].c_str(), &reason);
  if (g_mount.archive == nullptr) {
    std::fprintf(stderr, "kobrex-mount: %s: %s\n", operands[0].c_str(), reason.c_str());
    return kExitFailure;
  }
  uint64_t size = 0;
  if (fstat(fileno(g_mount.archive), &g_mount.archive_stat) != 0 ||
      !RecognizeArchiveFile(g_mount.archive, &size, &g_mount.recognition) ||
      !OpenArchiveInput(g_mount.archive, &g_mount.input)) {
    std::fprintf(stderr, "kobrex-mount: %s: the archive cannot be read\n", operands[0].c_str());
    return kExitFailure;
  }
  if (g_mount.recognition.layout == ArchiveLayout::kUnknown) {
    std::fprintf(stderr, "kobrex-mount: %s: not an archive of a known layout\n",
                 operands[0].c_str());
    return kExitFailure;
  }
  BuildUnpackedTree(g_mount.archive, g_mount.recognition, &g_mount.tree);
  for (const std::string& line : g_mount.tree.left_out) {
    std::fprintf(stderr, "kobrex-mount: %s; left out\n", line.c_str());
  }
  if (!g_mount.tree.directory_problem.empty()) {
    std::fprintf(stderr, "kobrex-mount: %s: %s; the members before it are mounted\n",
                 operands[0].c_str(), g_mount.tree.directory_problem.c_str());
  }
  g_mount.checkpoints.resize(g_mount.tree.members.size());

  fuse_operations operations;
  std::memset(&operations, 0, sizeof operations);
  operations.getattr = GetAttributes;
  operations.readdir = ReadFolder;
  operations.open = OpenMember;
  operations.read = ReadMember;
  operations.release = ReleaseMember;
  // The user's options first, the mount's own after them: read-only, and
  // named for what it is. FUSE's own parsing sees options only, never the
  // mount point (one named "-x" stays a folder).
  std::string options;
  for (const std::string& more : mount_options) options += more + ",";
  options += "ro,default_permissions,fsname=kobrex,subtype=kobrex";
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "kobrex-mount");
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, options.c_str());
  fuse* mount = fuse_new(&args, &operations, sizeof operations, nullptr);
  fuse_opt_free_args(&args);
  if (mount == nullptr) {
    return WrongArgument("mount options '%s' that FUSE does not take", Joined(mount_options));
  }
  int status = kExitFailure;
  if (fuse_mount(mount, point.c_str()) != 0) {
    std::fprintf(stderr, "kobrex-mount: %s: cannot mount there\n", operands[1].c_str());
  } else {
    fuse_session* session = fuse_get_session(mount);
    if (fuse_set_signal_handlers(session) == 0 && (foreground || fuse_daemonize(0) == 0)) {
      // One thread: the readers, checkpoints and cache are the mount's own.
      // A signal that ends the loop (Ctrl-C, SIGTERM, SIGHUP) is a clean
      // end: the mount is undone below.
      status = fuse_loop(mount) < 0 ? kExitFailure : 0;
      fuse_remove_signal_handlers(session);
    }
    fuse_unmount(mount);
  }
  fuse_destroy(mount);
  for (OpenFile* open : g_mount.open_files) {
    CloseMemberReader(&open->reader);
    delete open;
  }
  g_mount.open_files.clear();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardStreams();
  return Run(argc, argv);
}
