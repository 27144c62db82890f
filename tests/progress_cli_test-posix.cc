// The progress line, seen through a pseudo-terminal as a user sees it: on a
// terminal only, only for work that takes more than a second, cleared at the
// end, never with -q; and an archive never written to a terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "creation_watch-posix.h"
#include "test_support.h"

namespace {

// A child whose standard error (and, unless `out_fd` is given, standard
// output) is a new pseudo-terminal.
struct TerminalChild {
  int pid = -1;
  int master = -1;
};

TerminalChild StartOnTerminal(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd, int out_fd) {
  TerminalChild child;
  child.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (child.master < 0 || grantpt(child.master) != 0 || unlockpt(child.master) != 0) return child;
  std::string slave_name = ptsname(child.master);
  child.pid = fork();
  if (child.pid == 0) {
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(slave, 2);
    dup2(out_fd >= 0 ? out_fd : slave, 1);
    setenv("LC_ALL", "C", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// What the terminal showed until the child ended, and its exit status.
// Once the child has closed the terminal, poll() no longer waits (the master
// reports a hang-up at once), so the limit is a time, not a count of rounds:
// a child closes its files a moment before it can be waited for, and on a
// busy machine that moment can be long.
std::string ReadTerminal(TerminalChild* child, int* status) {
  std::string shown;
  char chunk[4096];
  bool ended = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd ready = {child->master, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      ssize_t got = read(child->master, chunk, sizeof chunk);
      if (got > 0) {
        shown.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended) break;
    int raw = 0;
    if (waitpid(child->pid, &raw, WNOHANG) == child->pid) {
      *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      ended = true;  // one more round, for what is still on its way
    }
  }
  if (!ended) {
    kill(child->pid, SIGKILL);
    waitpid(child->pid, nullptr, 0);
    *status = -1;
  }
  close(child->master);
  return shown;
}

bool ShowsProgress(const std::string& shown) {
  return shown.find("% ") != std::string::npos && shown.find(" MiB/s") != std::string::npos;
}

// Text that codes slowly enough at the highest level to take a while.
std::string SlowText(size_t size) {
  std::string text;
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(state % 100000) + " of the long input, ";
    if (state % 7 == 0) text += "\n";
  }
  text.resize(size);
  return text;
}

class ProgressTest : public CliTest {};

// kobrex -c writing to a reader that waits: the member takes more than a
// second, and its progress shows on the terminal, then its line (with -q
// the progress alone).
TEST_F(ProgressTest, AMemberThatTakesLongShowsItsProgressThenItsLine) {
  const std::string big(8u << 20, 'b');
  ASSERT_TRUE(WriteBytes(Join(work_, "big.bin"), CountedArchiveOf({{"big.bin", big, 0}})));
  for (bool quiet : {false, true}) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::vector<std::string> args = {quiet ? "-cq" : "-c", "big.bin"};
    TerminalChild child = StartOnTerminal(program_, args, elsewhere_, pipe_fds[1]);
    close(pipe_fds[1]);
    ASSERT_GT(child.pid, 0);
    // The pipe fills and the member waits on it, begun by then: it then
    // waits well past a second, however long the start took.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int waiting = 0;
    while ((ioctl(pipe_fds[0], FIONREAD, &waiting) != 0 || waiting < 65536) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(waiting, 65536) << "the pipe never filled";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string data;
    std::thread reader([&] {
      char chunk[65536];
      ssize_t got;
      while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) data.append(chunk, got);
    });
    int status = -1;
    std::string shown = ReadTerminal(&child, &status);
    reader.join();
    close(pipe_fds[0]);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(data == big);
    // With -q too: its progress is all a quiet run shows of a long member.
    EXPECT_TRUE(ShowsProgress(shown)) << shown;
    if (quiet) {
      EXPECT_EQ(shown.find("big.bin. "), std::string::npos) << shown;
      EXPECT_EQ(shown.back(), '\r') << "cleared at the end: " << shown;
      continue;
    }
    // Cleared before the line: the line comes after the last carriage
    // return of the progress, with nothing of it left on its row.
    size_t line = shown.find("big.bin. 8388608 bytes.ok");
    ASSERT_NE(line, std::string::npos) << shown;
    EXPECT_EQ(shown[line - 1], '\r') << shown;
    EXPECT_EQ(shown.find("% ", line), std::string::npos);
  }
}

TEST_F(ProgressTest, NoProgressWhereStandardErrorIsNoTerminal) {
  const std::string big(8u << 20, 'b');
  ASSERT_TRUE(WriteBytes(Join(work_, "big.bin"), CountedArchiveOf({{"big.bin", big, 0}})));
  RunResult run = Kobrex({"big.bin", "out"});
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

// kobrex-pack held still for over a second once its work has begun: the
// rest of the work shows its progress, which is gone at the end.
TEST_F(ProgressTest, LongPackingShowsProgressOnATerminalOnly) {
  ASSERT_TRUE(MakeFolder(Join(work_, "in")));
  ASSERT_TRUE(WriteBytes(Join(Join(work_, "in"), "text.txt"), SlowText(24u << 20)));
  for (bool quiet : {false, true}) {
    CreationWatch watch(work_);
    ASSERT_GE(watch.fd, 0);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> args = {"-f", "counted", "pack.bin", "in"};
    if (quiet) args.insert(args.begin(), {"-q", "--level=1"});
    TerminalChild child = StartOnTerminal(BuiltProgram(KOBREX_PACK_PROGRAM), args, work_, out);
    close(out);
    ASSERT_GT(child.pid, 0);
    std::string temporary;
    bool begun = watch.WaitFor([&temporary](const std::string& name) {
      temporary = name;
      return name.compare(0, 4, ".~kb") == 0;
    });
    // The archive is made before the progress begins: held at once, the
    // run could begin its progress after the pause and be over within a
    // second of it. Held once coded bytes reach the archive, it is in the
    // middle of its work, which takes a second or so.
    for (int wait = 0; begun && wait < 20000; ++wait) {
      struct stat written;
      if (stat(Join(work_, temporary).c_str(), &written) != 0 || written.st_size >= (64 << 10)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    kill(child.pid, SIGCONT);
    int status = -1;
    std::string shown = ReadTerminal(&child, &status);
    ASSERT_TRUE(begun);
    EXPECT_EQ(status, 0) << shown;
    if (quiet) {
      EXPECT_EQ(shown, "") << "-q shows no progress";
      continue;
    }
    EXPECT_TRUE(ShowsProgress(shown)) << shown;
    // Cleared: the terminal ends on a blank row.
    size_t last = shown.find_last_not_of(" \r");
    EXPECT_TRUE(last == std::string::npos || shown.rfind('\r') > last) << shown;
  }
}

TEST_F(ProgressTest, AnArchiveIsNeverWrittenToATerminal) {
  ASSERT_TRUE(MakeFolder(Join(work_, "in")));
  ASSERT_TRUE(WriteBytes(Join(Join(work_, "in"), "a.txt"), "a"));
  TerminalChild child = StartOnTerminal(BuiltProgram(KOBREX_PACK_PROGRAM),
                                        {"arcv", "-", "in"}, work_, -1);
  ASSERT_GT(child.pid, 0);
  int status = -1;
  std::string shown = ReadTerminal(&child, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(shown.find("kobrex-pack: the archive would go to a terminal; redirect standard "
                       "output, or name OUT"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("ARCV"), std::string::npos);
}

}  // namespace
