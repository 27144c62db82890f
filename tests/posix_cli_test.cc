// What only Linux lets a test do to a running kobrex: interrupt it, fill its
// disk, take away its right to write.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

// A literal, then a match of length 5 at distance 1; a larger unpacked_size
// gives zeros after it.
const std::string kAbab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");

bool HasTemporaryFile(const Tree& tree) {
  for (const std::string& path : tree) {
    if (path.find("~kb") != std::string::npos) return true;
  }
  return false;
}

// A tmpfs mounted on an existing folder for one test, unmounted at its end
// whatever the test's outcome; `mounted` is false when this process may not
// mount, as when it is not root.
struct TmpfsMount {
  TmpfsMount(const std::string& folder, const char* options) : path(folder) {
    mounted = mount("kobrex-test", path.c_str(), "tmpfs", 0, options) == 0;
  }
  ~TmpfsMount() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  bool MakeReadOnly(const char* options) {
    return mount("kobrex-test", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options) == 0;
  }
  std::string path;
  bool mounted;
};

// Every signal that ends a run: the status it stands for, 128 + its number.
struct EndingSignal {
  int number;
  const char* name;
};
const EndingSignal kEndingSignals[] = {
    {SIGHUP, "Hangup"}, {SIGINT, "Interrupt"}, {SIGQUIT, "Quit"},
    {SIGPIPE, "BrokenPipe"}, {SIGTERM, "Terminate"},
    // One of those whose default also ends a process, with no key of its own.
    {SIGUSR1, "UserSignal1"},
};

// Watches one folder for names made in it, from before the program starts,
// so that a test can act the moment a file or folder appears.
struct CreationWatch {
  explicit CreationWatch(const std::string& folder) {
    fd = inotify_init1(IN_CLOEXEC);
    // Moves are watched too, only so that two creations of the same name
    // with a move between are never merged into one event.
    if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      close(fd);
      fd = -1;
    }
  }
  ~CreationWatch() {
    if (fd >= 0) close(fd);
  }
  // Waits up to 20 s for a name made in the folder that `wanted` accepts.
  template <typename Wanted>
  bool WaitFor(Wanted wanted) {
    alignas(inotify_event) char events[4096];
    for (;;) {
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, 20000) <= 0) return false;
      ssize_t got = read(fd, events, sizeof events);
      if (got <= 0) return false;
      for (char* p = events; p < events + got;) {
        inotify_event* event = reinterpret_cast<inotify_event*>(p);
        bool created = (event->mask & IN_CREATE) != 0;
        if (created && event->len > 0 && wanted(std::string(event->name))) return true;
        p += sizeof(inotify_event) + event->len;
      }
    }
  }
  int fd;
};

const std::string kHyou = "\x95\x5c";          // 表 in code page 932
const std::string kHyouUtf8 = "\xe8\xa1\xa8";  // and in UTF-8

bool IsTemporaryName(const std::string& name) { return name.compare(0, 3, "~kb") == 0; }

// `count` small coded members m1000, m1001, ..., each decoding to `size`
// bytes: the members the output thread writes while the next are decoded.
std::vector<struct Member> SmallCodedMembers(int count, uint32_t size) {
  std::vector<struct Member> list;
  for (int k = 0; k < count; ++k) list.push_back({"m" + std::to_string(1000 + k), kAbab, size});
  return list;
}

class InterruptTest : public ArchiveCliTest, public testing::WithParamInterface<EndingSignal> {
 protected:
  // A member in the new folder 表 (absent when `in_folder` is false; stored
  // in code page 932, made in UTF-8, so that the handler is seen to remove
  // the name the file system has, not the stored one) whose decoding of `size` bytes takes long enough to be interrupted; the
  // counted reader makes its file before decoding. "out/big" was there.
  void SetUpRun(bool in_folder, uint32_t size = 768u << 20) {
    ASSERT_TRUE(MakeFolder(InWork("out")) || IsFolder(InWork("out")));
    ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
    std::string name = in_folder ? kHyou + "\\big" : "big";
    ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{name, kAbab, size}})));
  }
  // Nothing made for the member is left, and the old file is whole.
  void ExpectNothingLeft(const std::string& context) {
    EXPECT_EQ(OutTree(), Tree({"big"})) << context;
    EXPECT_EQ(OutFile("big"), "precious") << context;
  }
};

TEST_P(InterruptTest, RemovesTheMemberInProgressAndTheFoldersMadeForIt) {
  for (bool in_folder : {false, true}) {
    SetUpRun(in_folder);
    std::string temp_folder = in_folder ? InWork("out/" + kHyouUtf8) : InWork("out");
    int process = StartProgram(program_, {InWork("pack.bin"), InWork("out")}, elsewhere_);
    bool seen = false;
    for (int wait = 0; wait < 20000 && !seen; ++wait) {
      seen = HasTemporaryFile(ListTree(temp_folder));
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    int status = FinishProgram(process, GetParam().number);
    ASSERT_TRUE(seen) << "the member's temporary file never showed";
    EXPECT_EQ(status, 128 + GetParam().number);
    ExpectNothingLeft(in_folder ? "in a new folder" : "in the destination");
  }
}

TEST_P(InterruptTest, NoMomentWhenWhatWasMadeIsUnknownToTheHandler) {
  // The signal is sent the moment the temporary file, or the member's new
  // folder, appears: the window between making it and recording it for
  // the handler, if there were one, would leave it behind. Repeated so that
  // a window that came back fails every run of the suite, not one in thirty.
  // The signal comes within a millisecond of the creation: 64 MiB is long
  // enough, and cheap to start under AddressSanitizer.
  // On a busy machine this process may be held up long enough for the
  // member to be finished before the signal lands; such a run is no
  // failure, as long as the member came out whole and nothing else is
  // left. It is counted apart, and most runs must have been interrupted.
  const uint32_t size = 64u << 20;
  SetUpRun(false);
  CreationWatch watch(InWork("out"));
  ASSERT_GE(watch.fd, 0);
  int interrupted = 0;
  const int runs = 40;
  for (int run = 0; run < runs; ++run) {
    bool in_folder = run % 2 == 1;
    SetUpRun(in_folder, size);
    int process = StartProgram(program_, {InWork("pack.bin"), InWork("out")}, elsewhere_);
    bool seen = watch.WaitFor([&](const std::string& name) {
      return in_folder ? name == kHyouUtf8 : IsTemporaryName(name);
    });
    int status = FinishProgram(process, GetParam().number);
    ASSERT_TRUE(seen) << "nothing was made for the member";
    std::string context = "run " + std::to_string(run);
    std::string member = in_folder ? "new/big" : "big";
    if (IsFile(InWork("out/" + member)) && ReadBytes(InWork("out/" + member)).size() == size) {
      // Finished first: whole, under its own name, nothing else beside it.
      EXPECT_TRUE(status == 0 || status == 128 + GetParam().number) << context;
      EXPECT_EQ(OutTree(), in_folder ? Tree({"big", "new/", "new/big"}) : Tree({"big"})) << context;
      RemoveTree(InWork("out/new"));
    } else {
      ++interrupted;
      EXPECT_EQ(status, 128 + GetParam().number) << context;
      ExpectNothingLeft(context);
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(interrupted, runs / 4) << "too few runs were interrupted to show anything";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::ValuesIn(kEndingSignals),
                         [](const testing::TestParamInfo<EndingSignal>& info) {
                           return info.param.name;
                         });

TEST_F(ArchiveCliTest, SmallMembersInterruptedAnywhereLeaveACompletePrefix) {
  // Small coded members are written by a second thread while the next is
  // decoded. Whenever the run is ended, what it leaves must read as if each
  // member were done in turn: the files of the first members, each whole
  // and with its line in the log, and nothing else (no temporary file, no
  // folder made for a member that did not come out, no line without its
  // file). Half the members have a new folder of their own, so the signal
  // also lands between a folder's making and its member's file.
  const int members = 400;
  const uint32_t size = 48u << 10;
  std::vector<struct Member> list = SmallCodedMembers(members, size);
  for (int k = 1; k < members; k += 2) list[k].name = "d" + list[k].name + "\\f";
  std::string archive = InWork("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(list)));
  std::string log = Join(root_, "run.log");
  std::string out = InWork("out") + "/";
  int interrupted = 0;
  const int runs = 24;
  for (int run = 0; run < runs; ++run) {
    std::string context = "run " + std::to_string(run);
    RemoveTree(InWork("out"));
    ASSERT_TRUE(MakeFolder(InWork("out")));
    CreationWatch watch(InWork("out"));
    ASSERT_GE(watch.fd, 0);
    int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_, log);
    // The signal comes at a different member in every run.
    int made = 0;
    const int at = 3 + run * 13;
    bool seen = watch.WaitFor([&](const std::string&) { return ++made == at; });
    int status = FinishProgram(process, SIGTERM);
    ASSERT_TRUE(seen) << context;
    std::vector<std::string> tree = OutTree();
    std::string lines = kBanner + Extract(archive, out);
    std::vector<std::string> expected;
    int done = 0;
    for (; done < members; ++done) {
      std::string name = list[done].name;
      std::string native = done % 2 == 0 ? name : name.substr(0, name.size() - 2) + "/f";
      if (!IsFile(InWork("out/" + native))) break;
      EXPECT_EQ(ReadBytes(InWork("out/" + native)).size(), size) << context << ": " << native;
      lines += Member(out + name, static_cast<int64_t>(kAbab.size())) + DecodedOk(size);
      if (done % 2 == 1) expected.push_back(native.substr(0, native.size() - 1));
      expected.push_back(native);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree, expected) << context << ": " << done << " members came out";
    EXPECT_EQ(ReadBytes(log), lines) << context;
    if (done < members) {
      ++interrupted;
      EXPECT_EQ(status, 128 + SIGTERM) << context;
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(interrupted, runs / 2) << "too few runs were interrupted to show anything";
}

TEST_F(ArchiveCliTest, APipeClosedByItsReaderEndsTheRunAtTheMemberWhoseLineFoundItClosed) {
  // kobrex | head: the run that writes its own lines ends with the member
  // whose line finds the pipe closed, that member in place, and no other.
  // Small coded members are written by the output thread, eight waiting
  // behind the one whose line blocks on the full pipe; the pipe is closed
  // while the run is stopped, so that all it wrote before is counted.
  const int members = 2000;
  const uint32_t size = 64;
  std::vector<struct Member> list = SmallCodedMembers(members, size);
  std::string archive = InWork("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(list)));
  std::string out = InWork("out") + "/";
  std::string head = kBanner + Extract(archive, out);
  for (int run = 0; run < 8; ++run) {
    std::string context = "run " + std::to_string(run);
    RemoveTree(InWork("out"));
    ASSERT_TRUE(MakeFolder(InWork("out")));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // A pipe of one page: the run soon waits on it, with a full queue.
    fcntl(ends[0], F_SETPIPE_SZ, 4096);
    int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_,
                               "/dev/fd/" + std::to_string(ends[1]));
    close(ends[1]);
    std::string seen;
    char chunk[4096];
    while (std::count(seen.begin(), seen.end(), '\n') < 2 + 10 + run) {
      ssize_t got = read(ends[0], chunk, sizeof chunk);
      if (got <= 0) break;
      seen.append(chunk, static_cast<size_t>(got));
    }
    // Time to fill the pipe and the queue behind it; the outcome must be
    // the same however far it got.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(process, SIGSTOP);
    int stopped = 0;
    ASSERT_EQ(waitpid(process, &stopped, WUNTRACED), process) << context;
    ASSERT_TRUE(WIFSTOPPED(stopped)) << context;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
      seen.append(chunk, static_cast<size_t>(got));
    }
    close(ends[0]);
    kill(process, SIGCONT);
    int status = FinishProgram(process, 0);
    // Every line written is whole: the members they name, then the one
    // whose line was refused.
    std::string lines = head;
    int written = 0;
    while (written < members && lines.size() < seen.size()) {
      lines += Member(out + list[written].name, static_cast<int64_t>(kAbab.size())) +
               DecodedOk(size);
      ++written;
    }
    ASSERT_EQ(seen, lines) << context;
    ASSERT_LT(written, members) << context << ": the pipe was never closed";
    std::vector<std::string> expected;
    for (int k = 0; k <= written; ++k) expected.push_back(list[k].name);
    EXPECT_EQ(OutTree(), expected) << context << ": " << written << " lines were written";
    EXPECT_EQ(status, 128 + SIGPIPE) << context;
    if (HasFailure()) break;
  }
}

TEST_F(ArchiveCliTest, ASigpipeHeldBackFromTheStartLetsTheRunGoOnPastAClosedPipe) {
  // Started with SIGPIPE held back, as some supervisors start programs:
  // the signal never comes, each line fails to be written and the run goes
  // on to its end, as it does when it writes its lines itself.
  const int members = 300;
  const uint32_t size = 64;
  std::vector<struct Member> list = SmallCodedMembers(members, size);
  std::string archive = InWork("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(list)));
  ASSERT_TRUE(MakeFolder(InWork("out")));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  sigset_t pipe_only;
  sigset_t before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_,
                             "/dev/fd/" + std::to_string(ends[1]));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(ends[1]);
  int status = 0;
  bool ended = false;
  for (int k = 0; k < 30000 && !ended; ++k) {
    ended = waitpid(process, &status, WNOHANG) == process;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) FinishProgram(process, SIGKILL);
  ASSERT_TRUE(ended) << "the run never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> expected;
  for (const struct Member& member : list) expected.push_back(member.name);
  EXPECT_EQ(OutTree(), expected);
}

// The state letter of /proc/<process>/stat: R running, S sleeping, ...
char ProcessState(int process) {
  std::string stat = ReadBytes("/proc/" + std::to_string(process) + "/stat", "");
  size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// True when one of the process's threads waits in a write to its standard
// output, from /proc/<process>/task/*/syscall.
bool WaitsWritingStandardOutput(int process) {
  std::string tasks = "/proc/" + std::to_string(process) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return false;
  bool waits = false;
  while (dirent* task = readdir(folder)) {
    if (task->d_name[0] == '.') continue;
    std::string call = ReadBytes(tasks + "/" + task->d_name + "/syscall", "");
    char* end = nullptr;
    long number = std::strtol(call.c_str(), &end, 10);
    if (end == call.c_str() || number != SYS_write) continue;
    if (std::strtoul(end, nullptr, 16) == 1) waits = true;
  }
  closedir(folder);
  return waits;
}

// The signals its main thread holds back, from /proc/<process>/status.
uint64_t BlockedSignals(int process) {
  std::string status = ReadBytes("/proc/" + std::to_string(process) + "/status", "");
  size_t at = status.find("SigBlk:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

TEST_F(ArchiveCliTest, AnEndingSignalWaitingOnAFullPipeSleeps) {
  // kobrex | less, then Ctrl-C: the member's line waits on a pipe its
  // reader does not empty, and the run ends only once the line is out. The
  // handler waits for it asleep, not keeping a processor busy all along;
  // once the reader goes on, the run ends with that member's line written.
  const int members = 2000;
  const uint32_t size = 64;
  std::vector<struct Member> list = SmallCodedMembers(members, size);
  std::string archive = InWork("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(list)));
  ASSERT_TRUE(MakeFolder(InWork("out")));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fcntl(ends[0], F_SETPIPE_SZ, 4096);
  int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_,
                             "/dev/fd/" + std::to_string(ends[1]));
  close(ends[1]);
  // Until a member's line waits on the full pipe.
  bool blocked = false;
  for (int k = 0; k < 20000 && !blocked; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    blocked = WaitsWritingStandardOutput(process);
  }
  ASSERT_TRUE(blocked) << "the run never waited on the pipe";
  kill(process, SIGTERM);
  // The handler runs once the main thread holds the ending signals back
  // (they are held while it runs); from then on it is seen asleep now and
  // then, however busy the machine, unless it never stops looking.
  bool handling = false;
  for (int k = 0; k < 20000 && !handling; ++k) {
    handling = (BlockedSignals(process) >> (SIGTERM - 1) & 1) != 0;
    if (!handling) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(handling) << "the signal was never taken";
  bool asleep = false;
  for (int k = 0; k < 2000 && !asleep; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    asleep = ProcessState(process) == 'S';
  }
  EXPECT_TRUE(asleep) << "the ending run kept a processor busy";
  std::string seen;
  char chunk[4096];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
    seen.append(chunk, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = FinishProgram(process, 0);
  EXPECT_EQ(status, 128 + SIGTERM);
  std::string out = InWork("out") + "/";
  std::string lines = kBanner + Extract(archive, out);
  std::vector<std::string> expected;
  for (int k = 0; k < members && lines.size() < seen.size(); ++k) {
    lines += Member(out + list[k].name, static_cast<int64_t>(kAbab.size())) + DecodedOk(size);
    expected.push_back(list[k].name);
  }
  EXPECT_EQ(seen, lines);
  EXPECT_LT(expected.size(), static_cast<size_t>(members));
  EXPECT_EQ(OutTree(), expected);
}

TEST_F(ArchiveCliTest, AnInterruptedRunHasWrittenTheLinesOfItsCompletedMembers) {
  // Output into a file; interrupted during the third member. Absolute
  // paths, so that the run means the same on every build.
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"a1.txt", "one", 0},
                                                               {"a2.txt", "two", 0},
                                                               {"big", kAbab, 768u << 20}})));
  ASSERT_TRUE(MakeFolder(InWork("out")));
  CreationWatch watch(InWork("out"));
  ASSERT_GE(watch.fd, 0);
  std::string log = Join(root_, "run.log");
  std::string archive = InWork("pack.bin");
  std::string out = InWork("out") + "/";
  int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_, log);
  int temporaries = 0;
  bool seen = watch.WaitFor([&](const std::string& name) {
    return IsTemporaryName(name) && ++temporaries == 3;
  });
  int status = FinishProgram(process, SIGINT);
  ASSERT_TRUE(seen);
  EXPECT_EQ(status, 130);
  EXPECT_EQ(ReadBytes(log), kBanner + Extract(archive, out) + Member(out + "a1.txt", 3) +
                                kStoredOk + Member(out + "a2.txt", 3) + kStoredOk);
  EXPECT_EQ(OutTree(), Tree({"a1.txt", "a2.txt"}));
}

class DiskTest : public ArchiveCliTest {
 protected:
  // Three members; the second decodes to 2 MiB.
  static std::string Archive() {
    return CountedArchiveOf({{"a", "first", 0}, {"big", kAbab, 2u << 20}, {"c", "third", 0}});
  }
  // The same with the second stored, 2 MiB copied as they are.
  static std::string StoredArchive() {
    std::string big(2u << 20, '\0');
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 7 / 5);
    return CountedArchiveOf({{"a", "first", 0}, {"big", big, 0}, {"c", "third", 0}});
  }
  // The member that does not fit fails alone: the others come out, and the
  // file that was there under its name stays.
  void ExpectOnlyTheBigMemberFailed(const RunResult& run, bool stored = false) {
    std::string big =
        stored ? Member(Out("big"), 2u << 20) + "." : Member(Out("big"), 16) + " -> 2097152 bytes.";
    EXPECT_EQ(run.out, Lines(Head() + Member(Out("a"), 5) + kStoredOk + big +
                             WriteFailed(Out("big")) + Member(Out("c"), 5) + kStoredOk));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(OutTree(), Tree({"a", "big", "c"}));
    EXPECT_EQ(OutFile("big"), "precious");
  }
};

TEST_F(DiskTest, FullDiskFailsTheMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  RunLimits limits;
  limits.file_size = 1u << 20;  // any file stops growing at 1 MiB
  ExpectOnlyTheBigMemberFailed(Unpack(Archive(), limits));
}

TEST_F(DiskTest, AFileSizeLimitOfTheShellFailsTheMemberThatDoesNotFit) {
  // `ulimit -f` with SIGXFSZ at its default, as a shell leaves it: the
  // signal would end the run and leave the temporary file behind.
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), Archive()));
  RunResult run = RunProgram("/bin/sh", {"-c", "ulimit -f 2048 && exec \"$0\" \"$@\"", program_,
                                         "pack.bin", "out"},
                             elsewhere_);
  ExpectOnlyTheBigMemberFailed(run);
}

TEST_F(DiskTest, FullTmpfsFailsTheMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  TmpfsMount tmpfs(InWork("out"), "size=1m");
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (not root)";
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  ExpectOnlyTheBigMemberFailed(Unpack(Archive()));
}

// A stored member is copied inside the system where it can; when that copy
// stops, the reads and writes that take over tell why.
TEST_F(DiskTest, FullDiskFailsAStoredMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  RunLimits limits;
  limits.file_size = 1u << 20;
  ExpectOnlyTheBigMemberFailed(Unpack(StoredArchive(), limits), true);
}

TEST_F(DiskTest, FullTmpfsFailsAStoredMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  TmpfsMount tmpfs(InWork("out"), "size=1m");  // another file system than the archive's
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (not root)";
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  ExpectOnlyTheBigMemberFailed(Unpack(StoredArchive()), true);
}

TEST_F(DiskTest, StoredMembersAreCopiedWhole) {
  // Across file systems too, where the copy inside the system is refused.
  std::string archive = StoredArchive();
  RunResult run = Unpack(archive);
  EXPECT_EQ(run.exit_code, 0);
  std::string expected = archive.substr(16 + 3 * 36 + 5, 2u << 20);
  EXPECT_TRUE(OutFile("big") == expected);
  ASSERT_TRUE(MakeFolder(InWork("other")));
  TmpfsMount tmpfs(InWork("other"), "size=8m");
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (not root)";
  RemoveTree(InWork("out"));
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork("other/pack.bin"), archive));
  run = Kobrex({InWork("other/pack.bin"), InWork("out")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(OutFile("big") == expected);
}

TEST_F(ArchiveCliTest, ReadOnlyDestination) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork("out/kept"), "kept"));
  // Root writes through permissions: only a read-only mount stops it.
  TmpfsMount tmpfs(InWork("out"), geteuid() == 0 ? "size=1m" : nullptr);
  if (geteuid() == 0) {
    if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here";
    ASSERT_TRUE(WriteBytes(InWork("out/kept"), "kept"));
    ASSERT_TRUE(tmpfs.MakeReadOnly("size=1m"));
  } else {
    ASSERT_EQ(chmod(InWork("out").c_str(), 0555), 0);
  }
  RunResult run = Unpack(ArcvArchiveOf({{"kept", "new"}, {"sub\\x", "y"}}));
  EXPECT_EQ(run.out, Lines(Head() + Member(Out("kept"), 3) + "." + OpenFailed(Out("kept")) +
                           Member(Out("sub\\x"), 1) + "." + OpenFailed(Out("sub\\x"))));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(OutTree(), Tree({"kept"}));
  EXPECT_EQ(OutFile("kept"), "kept");
}

TEST_F(CliTest, AnExecutablePathTooLongToHoldKeepsTheWorkingDirectory) {
  // Linux allows paths past the 260 bytes the program holds: it stays in
  // the folder it was started from, as it always does on Linux.
  std::string folder = bin_;
  for (int k = 0; k < 3; ++k) {
    folder = Join(folder, std::string(100, static_cast<char>('a' + k)));
    ASSERT_TRUE(MakeFolder(folder));
  }
  std::string program = Join(folder, program_name_);
  ASSERT_TRUE(CopyFileTo(program_, program));
  std::string header("\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0", 16);
  ASSERT_TRUE(WriteBytes(Join(elsewhere_, "here.bin"), header));
  RunResult run = RunProgram(program, {"here.bin"}, elsewhere_);
  EXPECT_EQ(run.out, Lines(kBanner + Extract("here.bin", "")));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(CliTest, WithoutDestinationMembersGoToTheFolderTheUserIsIn) {
  // A member named like the program lands beside the archive, in the folder
  // the user is in, and never replaces the program; the same with an empty
  // dest_dir, which is none.
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{program_name_, "not a program", 0}})));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack.bin"}, std::vector<std::string>{"pack.bin", ""}}) {
    RunResult run = Kobrex(args);
    EXPECT_EQ(run.out,
              Lines(kBanner + Extract("pack.bin", "") + Member(program_name_, 13) + kStoredOk));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadBytes(InWork(program_name_)), "not a program");
    EXPECT_EQ(ListTree(bin_), Tree({program_name_}));
    EXPECT_EQ(ReadBytes(program_), ReadBytes(BuiltProgram(KOBREX_PROGRAM)));
  }
}

TEST_F(CliTest, AProgramInAUtf8FolderReadsTheArchiveTheUserNamed) {
  // The program in ~/あ/ (E3 81 82), started from elsewhere: "a.bin" is the
  // one in the folder the user is in, not one beside the program or in its
  // parent.
  std::string header("\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0", 16);
  for (const std::string& name : {std::string("\xE3\x81\x82"), std::string("\xE8\xA1\xA8"),
                                  std::string("\x83\x5C"), std::string("\xE8\x83\xBD")}) {
    std::string folder = Join(bin_, name);
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_TRUE(CopyFileTo(program_, Join(folder, program_name_)));
    ASSERT_TRUE(WriteBytes(Join(folder, "a.bin"), "not an archive of any layout, beside it"));
    ASSERT_TRUE(WriteBytes(InBin("a.bin"), "not an archive of any layout, in its parent"));
    ASSERT_TRUE(WriteBytes(InWork("a.bin"), header));
    RunResult run = RunProgram(Join(folder, program_name_), {"a.bin", "out"}, elsewhere_);
    EXPECT_EQ(run.out, Lines(kBanner + Extract("a.bin", "out/"))) << name;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(IsFolder(InWork("out")));
    EXPECT_FALSE(IsFolder(InBin("out")));
    EXPECT_FALSE(IsFolder(Join(folder, "out")));
  }
}

}  // namespace
