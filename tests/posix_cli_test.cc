// What only Linux lets a test do to a running kobrex: interrupt it, fill its
// disk, take away its right to write.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "creation_watch-posix.h"
#include "expected_texts.h"
#include "test_support.h"
#include "tmpfs_mount-posix.h"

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
    bool by_signal = false;
    int status = FinishProgram(process, GetParam().number, &by_signal);
    ASSERT_TRUE(seen) << "the member's temporary file never showed";
    EXPECT_EQ(status, 128 + GetParam().number);
    // Ended by the signal itself, once its clean-up was done: a shell
    // running it in a loop sees an interrupted command and stops.
    EXPECT_TRUE(by_signal) << "it exited with " << status << " instead";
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
  // left. It is counted apart, and runs go on until enough of them were
  // interrupted, however many that takes.
  const uint32_t size = 64u << 20;
  SetUpRun(false);
  CreationWatch watch(InWork("out"));
  ASSERT_GE(watch.fd, 0);
  int interrupted = 0;
  const int wanted = 20;
  const int most_runs = 400;
  int run = 0;
  for (; run < most_runs && interrupted < wanted; ++run) {
    bool in_folder = run % 2 == 1;
    SetUpRun(in_folder, size);
    int process = StartProgram(program_, {InWork("pack.bin"), InWork("out")}, elsewhere_);
    bool seen = watch.WaitFor([&](const std::string& name) {
      return in_folder ? name == kHyouUtf8 : IsTemporaryName(name);
    });
    int status = FinishProgram(process, GetParam().number);
    ASSERT_TRUE(seen) << "nothing was made for the member";
    std::string context = "run " + std::to_string(run);
    // The member's file, in the folder as the file system names it.
    std::string member = in_folder ? kHyouUtf8 + "/big" : "big";
    if (IsFile(InWork("out/" + member)) && ReadBytes(InWork("out/" + member)).size() == size) {
      // Finished first: whole, under its own name, nothing else beside it.
      EXPECT_TRUE(status == 0 || status == 128 + GetParam().number) << context;
      EXPECT_EQ(OutTree(), in_folder ? Tree({"big", kHyouUtf8 + "/", kHyouUtf8 + "/big"})
                                     : Tree({"big"}))
          << context;
      if (in_folder) RemoveTree(InWork("out/" + kHyouUtf8));
    } else {
      ++interrupted;
      EXPECT_EQ(status, 128 + GetParam().number) << context;
      ExpectNothingLeft(context);
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(interrupted, wanted) << "only " << interrupted << " of " << run
                                 << " runs were interrupted: too few to show anything";
}

// A member of 96 MiB that the coded data makes whole (no zeros after it):
// decoded a window at a time while the windows before are written. Packed
// once for the whole run of the tests.
const std::string& WindowedArchive(const std::string& work) {
  static std::string archive;
  if (!archive.empty()) return archive;
  std::string block = WordSoup(4000, 9);
  std::string data;
  data.reserve(96u << 20);
  while (data.size() < (96u << 20)) data += block;
  data.resize(96u << 20);
  std::string folder = Join(work, "windowed");
  MakeFolder(folder);
  WriteBytes(Join(folder, "big"), data);
  RunResult packed = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                                {"-q", "--level=1", "counted", "windowed.bin", "windowed"}, work);
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  archive = ReadBytes(Join(work, "windowed.bin"), "");
  RemoveTree(folder);
  std::remove(Join(work, "windowed.bin").c_str());
  return archive;
}

// The size of the member's temporary file in `folder`, 0 when there is none.
uint64_t TemporaryFileSize(const std::string& folder) {
  for (const std::string& name : ListTree(folder)) {
    struct stat info;
    if (IsTemporaryName(name) && stat(Join(folder, name).c_str(), &info) == 0) {
      return static_cast<uint64_t>(info.st_size);
    }
  }
  return 0;
}

TEST_P(InterruptTest, RemovesAMemberStoppedWhileItsWindowsAreWritten) {
  // The signal comes once the member's file holds some MiB: decoding and
  // writing are both under way. A run that the member finished first (a busy
  // machine) is counted apart, as above.
  const std::string& archive = WindowedArchive(work_);
  ASSERT_FALSE(archive.empty());
  int interrupted = 0;
  int run = 0;
  for (; run < 40 && interrupted < 3; ++run) {
    ASSERT_TRUE(MakeFolder(InWork("out")) || IsFolder(InWork("out")));
    ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
    ASSERT_TRUE(WriteBytes(InWork("pack.bin"), archive));
    int process = StartProgram(program_, {InWork("pack.bin"), InWork("out")}, elsewhere_);
    uint64_t size = 0;
    for (int wait = 0; wait < 20000 && size < (2u << 20); ++wait) {
      size = TemporaryFileSize(InWork("out"));
      if (size < (2u << 20)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bool by_signal = false;
    int status = FinishProgram(process, GetParam().number, &by_signal);
    std::string context = "run " + std::to_string(run);
    if (size < (2u << 20)) {
      // Finished before 2 MiB were seen: whole, and nothing beside it.
      EXPECT_EQ(ReadBytes(InWork("out/big")).size(), 96u << 20) << context;
      EXPECT_EQ(OutTree(), Tree({"big"})) << context;
    } else {
      ++interrupted;
      EXPECT_EQ(status, 128 + GetParam().number) << context;
      EXPECT_TRUE(by_signal) << context;
      ExpectNothingLeft(context);
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(interrupted, 3) << "only " << interrupted << " of " << run << " runs were interrupted";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::ValuesIn(kEndingSignals),
                         [](const testing::TestParamInfo<EndingSignal>& info) {
                           return info.param.name;
                         });

// A drive is Windows's: on Linux "c:" is a folder's name like any other.
TEST_F(ArchiveCliTest, ADestinationLikeADriveIsAFolderOnLinux) {
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"x", "one", 0}})));
  for (const std::string& dest : {"c:/sub", "D:/e/f"}) {
    RunResult run = Kobrex({"pack.bin", dest});
    EXPECT_EQ(run.exit_code, 0) << dest << run.err;
    EXPECT_EQ(ReadBytes(InWork(dest + "/x")), "one") << dest;
  }
}

// Waits up to `seconds` for every process of the group `group` that is this
// process's child to end, and reaps them; false (after killing them) when
// some are still running then.
bool AwaitGroup(pid_t group, uint32_t seconds) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(-group, &status, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0) return errno == ECHILD;
    if (std::chrono::steady_clock::now() >= give_up) {
      kill(-group, SIGKILL);
      while (waitpid(-group, &status, 0) > 0) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_F(ArchiveCliTest, CtrlCStopsTheShellLoopThatRunsIt) {
  // for a in 1 2 3; do kobrex pack.bin o$a; done, and Ctrl-C during the
  // first run, which the terminal sends to the whole foreground group. bash
  // waits for its command, and stops the loop only if the command was
  // ended by the signal: one that cleans up and then exits with 130 would
  // have the loop go on with the next archives.
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"big", kAbab, 768u << 20}})));
  CreationWatch watch(work_);
  ASSERT_GE(watch.fd, 0);
  // bash ends by the signal without waiting for its command when the signal
  // comes between its starting the command and its waiting for it (a busy
  // machine can run kobrex that far first); kobrex, its clean-up still under
  // way, is then the orphan of whoever adopts it. This test adopts it, and
  // looks at what the run left only once every program of the loop ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t shell = fork();
  if (shell == 0) {
    setpgid(0, 0);
    signal(SIGINT, SIG_DFL);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(work_.c_str()) != 0) _exit(126);
    execl("/bin/bash", "bash", "-c",
          "for a in 1 2 3; do \"$0\" pack.bin o$a; echo $a >> ran.txt; done", program_.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(shell, 0);
  setpgid(shell, shell);  // whichever of the two comes first
  // The first run's destination is made before its member: the signal
  // comes while that run is under way.
  bool seen = watch.WaitFor([](const std::string& name) { return name == "o1"; });
  kill(-shell, SIGINT);
  int status = 0;
  bool by_signal = false;
  bool ended = AwaitProgram(shell, 60, &status, &by_signal);
  bool all_ended = AwaitGroup(shell, 60);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(seen) << "the first run never began";
  ASSERT_TRUE(ended) << "the loop did not end";
  ASSERT_TRUE(all_ended) << "a program of the loop did not end";
  EXPECT_FALSE(IsFile(InWork("ran.txt"))) << ReadBytes(InWork("ran.txt"));
  EXPECT_FALSE(IsFolder(InWork("o2")));
  EXPECT_FALSE(IsFolder(InWork("o3")));
  EXPECT_EQ(ListTree(InWork("o1")), Tree());
}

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
  // Runs go on until enough of them were interrupted: on a busy machine a
  // run may end before its signal lands, which shows nothing but is no
  // failure either.
  int interrupted = 0;
  const int wanted = 12;
  const int most_runs = 200;
  int run = 0;
  for (; run < most_runs && interrupted < wanted; ++run) {
    std::string context = "run " + std::to_string(run);
    RemoveTree(InWork("out"));
    ASSERT_TRUE(MakeFolder(InWork("out")));
    CreationWatch watch(InWork("out"));
    ASSERT_GE(watch.fd, 0);
    int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_, log);
    // The signal comes at a different member in every run.
    int made = 0;
    const int at = 3 + run * 13 % 300;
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
  EXPECT_EQ(interrupted, wanted) << "only " << interrupted << " of " << run
                                 << " runs were interrupted: too few to show anything";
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

TEST_F(ArchiveCliTest, ASigpipeHeldBackFromTheStartLetsTheRunGoOnPastAClosedPipeAndFail) {
  // Started with SIGPIPE held back, as some supervisors start programs:
  // the signal never comes, each line fails to be written and the run goes
  // on to its end, as it does when it writes its lines itself. Its lines
  // were lost, so it fails.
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
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::vector<std::string> expected;
  for (const struct Member& member : list) expected.push_back(member.name);
  EXPECT_EQ(OutTree(), expected);
}

TEST_F(ArchiveCliTest, ASignalHeldBackFromTheStartNeverCostsALine) {
  // Started with SIGUSR1 held back, as a parent may leave it; once one is
  // sent it stays pending for good, since it is never let in. It must not
  // be taken for the run ending: a slow reader still gets every line, and
  // the run succeeds.
  const int members = 1000;
  std::vector<struct Member> list = SmallCodedMembers(members, 64);
  std::string archive = InWork("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(list)));
  ASSERT_TRUE(MakeFolder(InWork("out")));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  sigset_t user_only;
  sigset_t before;
  sigemptyset(&user_only);
  sigaddset(&user_only, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &user_only, &before);
  int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_,
                             "/dev/fd/" + std::to_string(ends[1]));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(ends[1]);
  std::string seen;
  char chunk[16384];
  ssize_t got = read(ends[0], chunk, sizeof chunk);
  if (got > 0) seen.append(chunk, static_cast<size_t>(got));
  kill(process, SIGUSR1);
  // A reader slower than the writer: the run waits on the pipe again and
  // again, for longer than a look between waits, with the signal pending.
  while ((got = read(ends[0], chunk, sizeof chunk)) > 0) {
    seen.append(chunk, static_cast<size_t>(got));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  close(ends[0]);
  int status = FinishProgram(process, 0);
  EXPECT_EQ(status, 0);
  std::string out = InWork("out") + "/";
  std::string lines = kBanner + Extract(archive, out);
  for (const struct Member& member : list) {
    lines += Member(out + member.name, static_cast<int64_t>(kAbab.size())) + DecodedOk(64);
  }
  EXPECT_EQ(seen, lines);
}

// True when one of the process's threads waits to write to its standard
// output: in a write to it, or in the one-descriptor poll that comes before
// each such write (/proc/<process>/task/*/syscall).
bool WaitsOnStandardOutput(int process) {
  std::string tasks = "/proc/" + std::to_string(process) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return false;
  bool waits = false;
  while (dirent* task = readdir(folder)) {
    if (task->d_name[0] == '.') continue;
    std::string call = ReadBytes(tasks + "/" + task->d_name + "/syscall", "");
    char* end = nullptr;
    long number = std::strtol(call.c_str(), &end, 10);
    if (end == call.c_str()) continue;
    unsigned long first = std::strtoul(end, &end, 16);
    unsigned long second = std::strtoul(end, &end, 16);
    if (number == SYS_write && first == 1) waits = true;
#ifdef SYS_poll
    if (number == SYS_poll && second == 1) waits = true;
#endif
  }
  closedir(folder);
  return waits;
}

TEST_F(ArchiveCliTest, AnEndingSignalEndsTheRunWhateverStandardOutputDoes) {
  // `timeout 5 kobrex pack.bin out | (read a; sleep 600)`: the reader takes
  // a few lines, then stops reading. A member's "ok" is written together
  // with the move of its file, the ending signals held back; the signal
  // must still end the run at once, by itself, with nothing left behind.
  // Small coded members have their lines written by the output thread,
  // stored ones by the main thread.
  struct Case {
    const char* what;
    std::vector<struct Member> members;
  };
  std::vector<struct Member> stored;
  for (int k = 0; k < 2000; ++k) stored.push_back({"s" + std::to_string(1000 + k), "stored", 0});
  const Case cases[] = {{"small coded members", SmallCodedMembers(2000, 64)},
                        {"stored members", stored}};
  std::string archive = InWork("pack.bin");
  std::string out = InWork("out") + "/";
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(c.members)));
    RemoveTree(InWork("out"));
    ASSERT_TRUE(MakeFolder(InWork("out")));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[0], F_SETPIPE_SZ, 4096);
    int process = StartProgram(program_, {archive, InWork("out")}, elsewhere_,
                               "/dev/fd/" + std::to_string(ends[1]));
    close(ends[1]);
    std::string seen;
    char chunk[4096];
    while (std::count(seen.begin(), seen.end(), '\n') < 12) {
      ssize_t got = read(ends[0], chunk, sizeof chunk);
      if (got <= 0) break;
      seen.append(chunk, static_cast<size_t>(got));
    }
    // No more reading: the run soon waits on the pipe.
    bool waits = false;
    for (int k = 0; k < 20000 && !waits; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      waits = WaitsOnStandardOutput(process);
    }
    ASSERT_TRUE(waits) << c.what << ": the run never waited on its standard output";
    kill(process, SIGTERM);
    int status = 0;
    bool by_signal = false;
    bool ended = AwaitProgram(process, 20, &status, &by_signal);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
      seen.append(chunk, static_cast<size_t>(got));
    }
    close(ends[0]);
    ASSERT_TRUE(ended) << c.what << ": the run did not end while its standard output was blocked";
    EXPECT_EQ(status, 128 + SIGTERM) << c.what;
    EXPECT_TRUE(by_signal) << c.what;
    // The lines that were written are whole, those of the first members;
    // the member whose line was given up may be in place without it.
    std::string lines = kBanner + Extract(archive, out);
    size_t written = 0;
    while (written < c.members.size() && lines.size() < seen.size()) {
      const struct Member& member = c.members[written];
      bool coded = member.unpacked_size != 0;
      lines += Member(out + member.name, static_cast<int64_t>(member.stored.size())) +
               (coded ? DecodedOk(member.unpacked_size) : kStoredOk);
      ++written;
    }
    EXPECT_EQ(seen, lines) << c.what;
    std::vector<std::string> tree = OutTree();
    EXPECT_TRUE(tree.size() == written || tree.size() == written + 1)
        << c.what << ": " << tree.size() << " files for " << written << " lines";
    for (size_t k = 0; k < tree.size() && k < c.members.size(); ++k) {
      EXPECT_EQ(tree[k], c.members[k].name) << c.what;
    }
    EXPECT_LT(tree.size(), c.members.size()) << c.what;
  }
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

TEST_F(ArchiveCliTest, MembersNamedLikeTemporaryFilesAreUnpackedLikeAnyOther) {
  // An archive can hold members named like every temporary name a run
  // could derive from something it can know (here the 65,536 names of four
  // hex digits): each is unpacked as it is named, and the members after
  // them still find a name to be written under, as kobrex-list --test says.
  std::vector<struct Member> members;
  char name[16];
  for (uint32_t k = 0; k <= 0xFFFF; ++k) {
    std::snprintf(name, sizeof name, "~kb%04x.tmp", k);
    members.push_back({name, "", 0});
  }
  members.push_back({"last", "the last member", 0});
  std::string archive = InWork("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, CountedArchiveOf(members)));
  RunResult run = Kobrex({archive, InWork("out")});
  std::string out = InWork("out") + "/";
  EXPECT_EQ(run.exit_code, 0);
  std::string last = Member(out + "last", 15) + kStoredOk;
  ASSERT_GE(run.out.size(), last.size());
  EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
  EXPECT_EQ(OutFile("last"), "the last member");
  EXPECT_EQ(OutTree().size(), members.size());
  RunResult listed = RunProgram(BuiltProgram(KOBREX_LIST_PROGRAM), {"--test", archive}, elsewhere_);
  EXPECT_EQ(listed.exit_code, 0);
}

// In a UTF-8 locale every line is UTF-8: kobrex's texts, the member names
// as their files are named, the paths as typed. In any other the lines are
// the program's own bytes, as they always were. One encoding for a line.
TEST_F(ArchiveCliTest, LinesFollowTheLocalesCharacterSet) {
  const std::string hyouji = "\x95\x5c\x8e\xa6";           // 表示 in code page 932
  const std::string hyouji_utf8 = "\xe8\xa1\xa8\xe7\xa4\xba";  // and in UTF-8
  const std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac";       // 日本, typed in UTF-8
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), ArcvArchiveOf({{hyouji + "_wxt", "hello"},
                                                           {"\xff\xfe_wxt", "raw"}})));
  RunLimits utf8;
  utf8.locale = "C.UTF-8";
  // "Error : ファイルが開けません %s.\n" and the usage, in UTF-8.
  const std::string open_failed_utf8 =
      "Error : \xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x81\x8c\xe9\x96\x8b"
      "\xe3\x81\x91\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93 ";
  const std::string usage_utf8 =
      "Usage : kobrex <target_file> [dest_dir]\n"
      "\ttarget_file     \xe5\xaf\xbe\xe8\xb1\xa1\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.\n"
      "\tdest_dir        \xe5\x87\xba\xe5\x8a\x9b\xe5\x85\x88.(\xe7\x9c\x81\xe7\x95\xa5\xe5\x8f\xaf)\n";
  const struct {
    const char* locale;
    std::string name;  // 表示.txt as the line shows it
    std::string opened;
    std::string usage;
  } cases[] = {
      {"C", hyouji + ".txt", OpenFailed(""), kUsage},
      {"C.UTF-8", hyouji_utf8 + ".txt", open_failed_utf8 + ".\n", usage_utf8},
      // Locales this system does not have: the character set their name
      // gives, as the terminal was set up for.
      {"xx_XX.UTF-8", hyouji_utf8 + ".txt", open_failed_utf8 + ".\n", usage_utf8},
      {"xx_XX.utf8@euro", hyouji_utf8 + ".txt", open_failed_utf8 + ".\n", usage_utf8},
      {"xx_XX.ISO-8859-1", hyouji + ".txt", OpenFailed(""), kUsage},
  };
  for (const auto& c : cases) {
    RunLimits limits;
    limits.locale = c.locale;
    RemoveTree(InWork(nihon));
    RunResult run = Kobrex({"pack.bin", nihon}, limits);
    std::string out = nihon + "/";
    EXPECT_EQ(run.out, kBanner + Extract("pack.bin", out) + Member(out + c.name, 5) + kStoredOk +
                           Member(out + "\xff\xfe.txt", 3) + kStoredOk)
        << c.locale;
    // The file is named the same whatever the locale.
    EXPECT_EQ(ReadBytes(InWork(nihon + "/" + hyouji_utf8 + ".txt")), "hello") << c.locale;
    EXPECT_EQ(Kobrex({}, limits).out, kBanner + c.usage) << c.locale;
    std::string missing = Kobrex({"absent"}, limits).out;
    std::string opened = c.opened;
    opened.insert(opened.size() - 2, "absent");
    EXPECT_EQ(missing, kBanner + opened) << c.locale;
  }
  // kobrex-list and kobrex-pack likewise.
  RunResult listed = RunProgram(BuiltProgram(KOBREX_LIST_PROGRAM), {"pack.bin"}, work_, utf8);
  EXPECT_NE(listed.out.find(hyouji_utf8 + ".txt (stored as " + hyouji_utf8 + "_wxt)"),
            std::string::npos)
      << listed.out;
  ASSERT_TRUE(MakeFolder(InWork("a")));
  ASSERT_TRUE(MakeFolder(InWork("b")));
  ASSERT_TRUE(WriteBytes(InWork("a/" + hyouji_utf8 + ".txt"), "1"));
  ASSERT_TRUE(WriteBytes(InWork("b/" + hyouji_utf8 + ".txt"), "2"));
  RunResult packed =
      RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), {"arcv", "x.arcv", "a", "b"}, work_, utf8);
  EXPECT_NE(packed.err.find("a/" + hyouji_utf8 + ".txt and b/" + hyouji_utf8 +
                            ".txt would both unpack as " + hyouji_utf8 + ".txt"),
            std::string::npos)
      << packed.err;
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
  // Its reason, on standard error, is the system's: "File too large" past a
  // file-size limit, "No space left on device" on a full file system.
  void ExpectOnlyTheBigMemberFailed(const RunResult& run, const char* reason, bool stored = false) {
    EXPECT_EQ(run.err, "kobrex: " + Out("big") + ": " + reason + "\n");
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
  ExpectOnlyTheBigMemberFailed(Unpack(Archive(), limits), "File too large");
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
  ExpectOnlyTheBigMemberFailed(run, "File too large");
}

TEST_F(DiskTest, FullTmpfsFailsTheMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  TmpfsMount tmpfs(InWork("out"), "size=1m");
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (not root)";
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  ExpectOnlyTheBigMemberFailed(Unpack(Archive()), "No space left on device");
}

// A stored member is copied inside the system where it can; when that copy
// stops, the reads and writes that take over tell why.
TEST_F(DiskTest, FullDiskFailsAStoredMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  RunLimits limits;
  limits.file_size = 1u << 20;
  ExpectOnlyTheBigMemberFailed(Unpack(StoredArchive(), limits), "File too large", true);
}

TEST_F(DiskTest, FullTmpfsFailsAStoredMemberThatDoesNotFit) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  TmpfsMount tmpfs(InWork("out"), "size=1m");  // another file system than the archive's
  if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs mount here (not root)";
  ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
  ExpectOnlyTheBigMemberFailed(Unpack(StoredArchive()), "No space left on device", true);
}

// A member decoded a window at a time while the windows before are
// written: the write that fails is the writer's, the member's line and
// reason are still its own, nothing of it is left, and the members after
// it come out. Its line up to the error is the one a run without the limit
// prints.
TEST_F(DiskTest, AWriteThatFailsInTheMiddleOfALargeCodedMemberFailsItAlone) {
  std::string big = WordSoup(6u << 20, 11);
  for (const char* layout : {"arcv", "counted"}) {
    SCOPED_TRACE(layout);
    RemoveTree(InWork("files"));
    ASSERT_TRUE(MakeFolder(InWork("files")));
    ASSERT_TRUE(WriteBytes(InWork("files/a"), "first"));
    ASSERT_TRUE(WriteBytes(InWork("files/big"), big));
    ASSERT_TRUE(WriteBytes(InWork("files/c"), "third"));
    std::remove(InWork("pack.bin").c_str());
    RunResult packed = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                                  {"-q", layout, "pack.bin", "files"}, work_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    RemoveTree(InWork("out"));
    RunResult whole = Kobrex({"pack.bin", "out"});
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    std::string ok_line = "ok\n";
    size_t big_line = whole.out.find(Out("big") + ". ");
    ASSERT_NE(big_line, std::string::npos) << whole.out;
    std::string big_start = whole.out.substr(big_line, whole.out.find(ok_line, big_line) - big_line);

    ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
    RunLimits limits;
    limits.file_size = 1u << 20;  // past the first windows
    RunResult run = Kobrex({"pack.bin", "out"}, limits);
    EXPECT_EQ(run.err, "kobrex: " + Out("big") + ": File too large\n");
    EXPECT_NE(run.out.find(big_start + WriteFailed(Out("big"))), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(Out("c") + ". "), std::string::npos) << run.out;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(OutTree(), Tree({"a", "big", "c"}));
    EXPECT_EQ(OutFile("big"), "precious");
    EXPECT_EQ(OutFile("c"), "third");

    TmpfsMount tmpfs(InWork("out"), "size=2m");
    if (!tmpfs.mounted) continue;  // not root: the file-size limit alone
    ASSERT_TRUE(WriteBytes(InWork("out/big"), "precious"));
    run = Kobrex({"pack.bin", "out"});
    EXPECT_EQ(run.err, "kobrex: " + Out("big") + ": No space left on device\n");
    EXPECT_NE(run.out.find(big_start + WriteFailed(Out("big"))), std::string::npos) << run.out;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(OutTree(), Tree({"a", "big", "c"}));
    EXPECT_EQ(OutFile("big"), "precious");
  }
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

namespace {

// Started with standard output closed (`>&-`): no file the program opens
// may take its number. kobrex-pack once made its temporary archive there,
// copied it onto itself as "standard output", removed it and exited 0:
// the archive was lost with nothing said.
TEST_F(CliTest, AClosedStandardOutputFailsTheRunAndTakesNothingWithIt) {
  ASSERT_TRUE(MakeFolder(InWork("in")));
  ASSERT_TRUE(WriteBytes(Join(InWork("in"), "a.txt"), "some words"));
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"a.bin", kAbab, 12}})));
  ASSERT_TRUE(MakeFolder(InWork("edit")));
  ASSERT_TRUE(WriteBytes(Join(InWork("edit"), "a.bin"), "changed"));
  ASSERT_TRUE(MakeFolder(InWork("tmp")));
  struct Case {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {KOBREX_PACK_PROGRAM, {"counted", "-", "in"}},
      {KOBREX_PACK_PROGRAM, {"--from", "pack.bin", "-", "edit"}},
      {KOBREX_PROGRAM, {"-c", "pack.bin"}},
      {KOBREX_LIST_PROGRAM, {"pack.bin"}},
  };
  for (const Case& c : cases) {
    // "$0" is the program, "$1" the temporary folder, then its arguments.
    std::vector<std::string> args = {"-c", "export TMPDIR=\"$1\"; shift; exec \"$0\" \"$@\" >&-",
                                     BuiltProgram(c.program), InWork("tmp")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunProgram("/bin/sh", args, work_);
    SCOPED_TRACE(c.program + (" " + c.args[0]));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
    EXPECT_EQ(ListTree(InWork("tmp")), Tree()) << "no temporary archive left";
  }
}

}  // namespace
