// kobrex-mount as a user mounts an archive: the tree is kobrex's output
// file for file, reads anywhere give the decoded bytes, a changed archive
// fails reads, and damaged archives neither crash nor hang the mount.
// Needs /dev/fuse and fusermount3: skipped without them, except under CI.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "test_support.h"

namespace {

bool IsMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == path) return true;
  }
  return false;
}

class MountTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* ci = std::getenv("CI");
    bool required = ci != nullptr && std::string(ci) == "true";
    std::string missing;
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      missing = "/dev/fuse cannot be opened";
    } else if (system("command -v fusermount3 >/dev/null 2>&1") != 0) {
      missing = "fusermount3 is missing (apt-get install fuse3)";
    }
    if (!missing.empty()) {
      if (required) FAIL() << "kobrex-mount cannot be tested under CI: " << missing;
      GTEST_SKIP() << "kobrex-mount not tested: " << missing;
    }
    work_ = MakeTempFolder();
  }

  void TearDown() override {
    for (const std::string& point : points_) {
      if (IsMountPoint(point)) system(("fusermount3 -u -z '" + point + "'").c_str());
    }
    for (int pid : pids_) {
      int status = 0;
      AwaitProgram(pid, 30, &status);
    }
    if (!work_.empty()) RemoveTree(work_);
  }

  std::string In(const std::string& name) const { return Join(work_, name); }

  // Mounts `archive` at a new folder `point` in the foreground; the
  // program's exit status when it ended before mounting, else -1.
  int Mount(const std::string& archive, const std::string& point) {
    MakeFolder(point);
    int pid = StartProgram(BuiltProgram(KOBREX_MOUNT_PROGRAM), {"-f", archive, point}, work_);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!IsMountPoint(point)) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);  // ended unmounted
      }
      if (std::chrono::steady_clock::now() > give_up) {
        int status = 0;
        AwaitProgram(pid, 1, &status);  // killed: it never mounted
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    points_.push_back(point);
    pids_.push_back(pid);
    return -1;
  }

  // Unmounts `point`; the program's exit status (-1 when it hung).
  int Unmount(const std::string& point) {
    size_t k = 0;
    while (k < points_.size() && points_[k] != point) ++k;
    if (k == points_.size()) return -1;
    EXPECT_EQ(system(("fusermount3 -u '" + point + "'").c_str()), 0);
    int status = -1;
    bool ended = AwaitProgram(pids_[k], 60, &status);
    points_.erase(points_.begin() + static_cast<long>(k));
    pids_.erase(pids_.begin() + static_cast<long>(k));
    return ended ? status : -1;
  }

  // kobrex's own output of `archive`, in a new folder `out`.
  void Unpack(const std::string& archive, const std::string& out) {
    RunResult run = RunProgram(BuiltProgram(KOBREX_PROGRAM), {archive, out}, work_);
    ASSERT_FALSE(run.timed_out);
  }

  std::string work_;
  std::vector<std::string> points_;
  std::vector<int> pids_;
};

// Both layouts, the samples and an archive whose members stand in each
// other's way, refused ones, a Japanese name, an empty member and a coded
// one of several MiB: the mounted tree is kobrex's output, byte for byte.
TEST_F(MountTest, TheMountHoldsWhatKobrexUnpacks) {
  // A literal, then a match of length 5 at distance 1: "ABABABABABAB".
  const std::string abab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");
  ASSERT_TRUE(WriteBytes(In("crossed.bin"),
                         CountedArchiveOf({{"a.txt", "first", 0xFFFFFFFF},
                                           {"x", "a file", 0xFFFFFFFF},
                                           {"x\\y.txt", "needs x as a folder", 0xFFFFFFFF},
                                           {"dir\\f.txt", abab, 12},
                                           {"dir", "where a folder stands", 0xFFFFFFFF},
                                           {"..\\evil.txt", "refused", 0xFFFFFFFF},
                                           {"\x95\x5c\x8e\xa6\\\x95\x5c.txt", "japanese", 0xFFFFFFFF},
                                           {"empty", "", 0},
                                           {"a.txt", "second, which wins", 0xFFFFFFFF}})));
  ASSERT_TRUE(MakeFolder(In("files")));
  ASSERT_TRUE(WriteBytes(Join(In("files"), "big.txt"), Prose(3u << 20, 1)));
  ASSERT_TRUE(WriteBytes(Join(In("files"), "small.txt"), Prose(5000, 2)));
  for (const char* layout : {"arcv", "counted"}) {
    RunResult packed = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                                  {"--level=1", layout, std::string(layout) + ".pack", "files"}, work_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
  }
  const std::vector<std::string> archives = {
      std::string(KOBREX_SOURCE_DIR) + "/samples/sample.arcv",
      std::string(KOBREX_SOURCE_DIR) + "/samples/sample.counted", In("crossed.bin"),
      In("arcv.pack"), In("counted.pack")};
  for (size_t k = 0; k < archives.size(); ++k) {
    SCOPED_TRACE(archives[k]);
    std::string out = In("out" + std::to_string(k));
    std::string point = In("mnt" + std::to_string(k));
    Unpack(archives[k], out);
    ASSERT_EQ(Mount(archives[k], point), -1);
    std::vector<std::string> tree = ListTree(out);
    EXPECT_EQ(ListTree(point), tree);
    for (const std::string& path : tree) {
      if (path.back() == '/') continue;
      EXPECT_TRUE(ReadBytes(Join(point, path)) == ReadBytes(Join(out, path))) << path;
    }
    EXPECT_EQ(Unmount(point), 0);
  }
}

// Reads of any length at any offset, in any order, on two open files of
// one member, give the bytes kobrex writes; so does a read near the end
// after the member was read through.
TEST_F(MountTest, ReadsAnywhereGiveTheDecodedBytes) {
  ASSERT_TRUE(MakeFolder(In("files")));
  const std::string big = Prose(6u << 20, 3);
  ASSERT_TRUE(WriteBytes(Join(In("files"), "big.txt"), big));
  for (const char* layout : {"arcv", "counted"}) {
    SCOPED_TRACE(layout);
    std::string archive = In(std::string(layout) + ".pack");
    RunResult packed = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                                  {"--level=1", layout, archive, "files"}, work_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    std::string point = In(std::string("mnt-") + layout);
    ASSERT_EQ(Mount(archive, point), -1);
    int first = open(Join(point, "big.txt").c_str(), O_RDONLY);
    int second = open(Join(point, "big.txt").c_str(), O_RDONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::vector<char> chunk(300000);
    unsigned state = 11;
    for (int k = 0; k < 60; ++k) {
      state = state * 1103515245u + 12345u;
      size_t offset = state % (big.size() + 1000);
      size_t length = 1 + (state >> 8) % chunk.size();
      int fd = k % 2 == 0 ? first : second;
      ssize_t got = pread(fd, chunk.data(), length, static_cast<off_t>(offset));
      std::string want = offset < big.size() ? big.substr(offset, length) : "";
      ASSERT_EQ(got, static_cast<ssize_t>(want.size())) << "at " << offset;
      EXPECT_TRUE(std::string(chunk.data(), want.size()) == want) << "at " << offset;
    }
    close(first);
    close(second);
    EXPECT_TRUE(ReadBytes(Join(point, "big.txt")) == big);
    int again = open(Join(point, "big.txt").c_str(), O_RDONLY);
    char tail[4096];
    EXPECT_EQ(pread(again, tail, sizeof tail, static_cast<off_t>(big.size() - 5000)), 4096);
    EXPECT_EQ(std::string(tail, sizeof tail), big.substr(big.size() - 5000, 4096));
    close(again);
    EXPECT_EQ(Unmount(point), 0);
  }
}

// An archive that changes under the mount fails reads and opens with EIO,
// however it changed: cut, touched, or rewritten in place with its time of
// modification set back as a preserving copy does; and the mount still
// unmounts.
TEST_F(MountTest, AnArchiveChangedUnderTheMountFailsReads) {
  ASSERT_TRUE(MakeFolder(In("files")));
  ASSERT_TRUE(WriteBytes(Join(In("files"), "big.txt"), Prose(2u << 20, 4)));
  RunResult packed =
      RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), {"arcv", "pack.arcv", "files"}, work_);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string original = ReadBytes(In("pack.arcv"));
  struct Change {
    const char* name;
    void (*apply)(const std::string& path, const std::string& bytes);
  } changes[] = {
      {"cut short", [](const std::string& path, const std::string& bytes) {
         ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
       }},
      {"touched", [](const std::string& path, const std::string&) {
         timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"rewritten in place, its time set back", [](const std::string& path, const std::string& bytes) {
         struct stat before;
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         std::string changed = bytes;
         changed[changed.size() - 1] ^= 1;
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), 0),
                   static_cast<ssize_t>(changed.size()));
         close(fd);
         timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(WriteBytes(In("pack.arcv"), original));
    ASSERT_EQ(Mount(In("pack.arcv"), In("mnt")), -1);
    int fd = open(Join(In("mnt"), "big.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[4096];
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, 0), 4096);
    change.apply(In("pack.arcv"), original);
    errno = 0;
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, 1 << 20), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
    errno = 0;
    EXPECT_EQ(open(Join(In("mnt"), "big.txt").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Unmount(In("mnt")), 0);
  }
}

// The command line: wrong options are named (exit 2), a mount point that
// is no folder is refused (exit 1), the mount stays read-only whatever -o
// says, and a mount point named like an option is a folder after "--".
TEST_F(MountTest, TheCommandLineOfKobrexMount) {
  const std::string sample = std::string(KOBREX_SOURCE_DIR) + "/samples/sample.arcv";
  ASSERT_TRUE(WriteBytes(In("afile"), "a file"));
  ASSERT_TRUE(MakeFolder(In("mnt")));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } wrongs[] = {
      {{"-o", "bogus", sample, "mnt"}, 2, "kobrex-mount: mount options 'bogus' that FUSE does not take"},
      {{"-o", "allow_other,rw", sample, "mnt"}, 2, "kobrex-mount: -o allow_other,rw: the mount is read-only"},
      {{"--bogus", sample, "mnt"}, 2, "kobrex-mount: unknown option '--bogus'"},
      {{sample}, 2, "kobrex-mount: ARCHIVE and MOUNTPOINT are wanted"},
      {{sample, "afile"}, 1, "kobrex-mount: afile: not a folder"},
      {{"missing.arcv", "mnt"}, 1, "kobrex-mount: missing.arcv: No such file or directory"},
      {{"afile", "mnt"}, 1, "kobrex-mount: afile: not an archive of a known layout"},
  };
  for (const auto& wrong : wrongs) {
    RunResult run = RunProgram(BuiltProgram(KOBREX_MOUNT_PROGRAM), wrong.args, work_);
    EXPECT_EQ(run.exit_code, wrong.status) << wrong.says;
    EXPECT_NE(run.err.find(wrong.says), std::string::npos) << run.err;
    EXPECT_FALSE(IsMountPoint(In("mnt"))) << wrong.says;
  }
  ASSERT_TRUE(MakeFolder(In("-m")));
  int pid = StartProgram(BuiltProgram(KOBREX_MOUNT_PROGRAM), {"-f", "--", sample, "-m"}, work_);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!IsMountPoint(In("-m")) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(IsMountPoint(In("-m")));
  points_.push_back(In("-m"));
  pids_.push_back(pid);
  EXPECT_EQ(ReadBytes(Join(In("-m"), "readme.txt")),
            ReadBytes(std::string(KOBREX_SOURCE_DIR) + "/samples/files/readme.txt"));
  EXPECT_NE(open(Join(In("-m"), "new.txt").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(Unmount(In("-m")), 0);
}

// A foreground mount ended by a signal, with a file open in it, unmounts
// and exits 0: a clean end, as Ctrl-C is meant to be.
TEST_F(MountTest, ASignalEndsAForegroundMountCleanly) {
  const std::string sample = std::string(KOBREX_SOURCE_DIR) + "/samples/sample.counted";
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(Mount(sample, In("mnt")), -1);
    int fd = open(Join(In("mnt"), "readme.txt").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    kill(pids_.back(), number);
    int status = -1;
    EXPECT_TRUE(AwaitProgram(pids_.back(), 60, &status));
    EXPECT_EQ(status, 0) << "signal " << number;
    if (fd >= 0) close(fd);
    EXPECT_FALSE(IsMountPoint(In("mnt")));
    points_.clear();
    pids_.clear();
  }
}

// Memory stays bounded whatever the readers do: a member of 256 MiB read
// near its end (256 checkpoints), then opened a hundred times at once. Each
// open once copied all of its member's checkpoints, and opens had no limit.
TEST_F(MountTest, MemoryStaysBoundedWhateverTheReadersDo) {
  ASSERT_TRUE(MakeFolder(In("files")));
  {
    FILE* zeros = std::fopen(Join(In("files"), "zeros.bin").c_str(), "wb");
    ASSERT_NE(zeros, nullptr);
    ASSERT_EQ(ftruncate(fileno(zeros), 256 << 20), 0);
    std::fclose(zeros);
  }
  RunResult packed = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                                {"--level=1", "counted", "zeros.pack", "files"}, work_);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  ASSERT_EQ(Mount(In("zeros.pack"), In("mnt")), -1);
  const std::string member = Join(In("mnt"), "zeros.bin");
  int first = open(member.c_str(), O_RDONLY);
  ASSERT_GE(first, 0);
  char tail[4096];
  ASSERT_EQ(pread(first, tail, sizeof tail, (256 << 20) - 8192), 4096);
  std::vector<int> opened;
  int refused = 0;
  for (int k = 0; k < 100; ++k) {
    int fd = open(member.c_str(), O_RDONLY);
    if (fd >= 0) {
      opened.push_back(fd);
      char byte;
      EXPECT_EQ(pread(fd, &byte, 1, (200 << 20) + k), 1);
    } else {
      EXPECT_EQ(errno, EMFILE);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0) << "open files are limited";
  std::ifstream status("/proc/" + std::to_string(pids_.back()) + "/status");
  std::string line;
  uint64_t resident_kib = 0;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) resident_kib = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  // The cache, half a MiB for each open file, the checkpoints, the code.
  EXPECT_LT(resident_kib, 128u << 10) << "KiB resident";
  for (int fd : opened) close(fd);
  close(first);
  EXPECT_EQ(Unmount(In("mnt")), 0);
}

// Archives with bytes changed anywhere, or cut anywhere: each either is
// refused at once (no known layout, exit 1) or mounts, reads (a read may
// fail with EIO, never hang) and unmounts with status 0.
TEST_F(MountTest, DamagedArchivesNeitherCrashNorHangTheMount) {
  const std::string sample = ReadBytes(std::string(KOBREX_SOURCE_DIR) + "/samples/sample.arcv");
  const std::string counted =
      ReadBytes(std::string(KOBREX_SOURCE_DIR) + "/samples/sample.counted");
  unsigned state = 5;
  for (int k = 0; k < 40; ++k) {
    state = state * 1103515245u + 12345u;
    std::string damaged = k % 2 == 0 ? sample : counted;
    if (k % 5 == 4) {
      damaged.resize(state % damaged.size());
    } else {
      for (int flips = 0; flips < 1 + k % 3; ++flips) {
        state = state * 1103515245u + 12345u;
        // Mostly the header and the directory, where sizes and offsets are.
        size_t at = (state >> 4) % (k % 3 == 0 ? damaged.size() : std::min<size_t>(damaged.size(), 300));
        damaged[at] = static_cast<char>(state >> 24);
      }
    }
    std::string archive = In("damaged" + std::to_string(k));
    ASSERT_TRUE(WriteBytes(archive, damaged));
    std::string point = In("mnt" + std::to_string(k));
    int refused = Mount(archive, point);
    if (refused != -1) {
      EXPECT_EQ(refused, 1) << "case " << k;
      continue;
    }
    for (const std::string& path : ListTree(point)) {
      if (path.back() == '/') continue;
      int fd = open(Join(point, path).c_str(), O_RDONLY);
      if (fd < 0) continue;
      // The head and the tail: a size field may claim gigabytes of zeros.
      std::vector<char> bytes(1 << 20);
      struct stat st;
      fstat(fd, &st);
      ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
      EXPECT_TRUE(got >= 0 || errno == EIO) << path;
      got = pread(fd, bytes.data(), 65536, st.st_size > 65536 ? st.st_size - 65536 : 0);
      EXPECT_TRUE(got >= 0 || errno == EIO) << path;
      close(fd);
    }
    EXPECT_EQ(Unmount(point), 0) << "case " << k;
  }
}

}  // namespace
