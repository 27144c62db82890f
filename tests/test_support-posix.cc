/*
 * POSIX versions of the test helpers: running programs as child processes under limits, capturing
 * their output, and managing temporary folders, links and file checks. StartProgram and RunProgram
 * both fork; the child always goes through ExecuteChild, which enters the working folder, sets the
 * locale and resource limits, then execs. The parent waits for the child, and ExitStatus turns the
 * raw wait status into a shell-style code. RunProgram drains stdout and stderr through two pipes
 * until both close, killing the child once its seconds have passed. AwaitProgram and FinishProgram
 * take the pid that StartProgram returns.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

// Path separator and line ending that shared test code uses to build paths and expected text on
// this platform.
const char kSep = '/';
const char* const kNewline = "\n";

namespace {

// Appends each entry below root/relative depth-first, as '/'-joined paths relative to root,
// folders with a trailing '/' and followed by their contents; a folder that cannot be opened adds
// nothing.
void ListInto(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  DIR* dir = opendir(Join(root, relative).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    if (IsFolder(Join(root, path))) {
      out->push_back(path + "/");
      ListInto(root, path, out);
    } else {
      out->push_back(path);
    }
  }
  closedir(dir);
}

}  // namespace

namespace {

// In the child: enter `cwd`, apply the limits and run the program.
[[noreturn]] void ExecuteChild(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd, const RunLimits& limits) {
  // The codes 126, 125 and 127 follow the shell's meaning for a command that could not run, so a
  // setup failure is told apart from the program's own status.
  if (chdir(cwd.c_str()) != 0) _exit(126);
  // LC_ALL overrides every other locale variable; with no locale given the child runs in "C", so
  // its messages do not depend on the machine.
  setenv("LC_ALL", limits.locale.empty() ? "C" : limits.locale.c_str(), 1);
  if (limits.memory != 0) {
    // RLIMIT_AS caps the address space in bytes, soft and hard alike, so an allocation past it
    // fails in the child.
    rlimit limit = {limits.memory, limits.memory};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (limits.unwritable_output) {
    // Every write to /dev/full fails with ENOSPC, which lets a test see how the program treats
    // output it cannot write.
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(125);
  }
  // A signal that ends a child by its default action leaves no core file.
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (limits.file_size != 0) {
    // As `ulimit -f` in a shell: SIGXFSZ keeps its default, which ends a
    // process; the programs ignore it themselves, so that a write past the
    // limit fails with EFBIG like a full disk.
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit = {limits.file_size, limits.file_size};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // execv takes a null-terminated array with the program itself as argv[0].
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// A normal exit gives its status and a signal gives 128 plus its number, so SIGKILL (9) gives 137;
// anything else gives -1.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// Starts the program in the background with no limits and returns its pid, or -1 if fork fails;
// stdout goes to `output`, truncated, or to /dev/null, and stderr always to /dev/null.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::string& output) {
  pid_t pid = fork();
  if (pid == 0) {
    // Ignored signals stay ignored across exec, so the defaults are restored for a signal sent
    // later to end the child.
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) signal(number, SIG_DFL);
    int null = open("/dev/null", O_WRONLY);
    int out = output.empty() ? null : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, 1);
    dup2(null, 2);
    ExecuteChild(program, args, cwd, RunLimits());
  }
  return pid;
}

// Sends signal_number first unless it is zero, then blocks until the child ends and reaps it.
int FinishProgram(int process, int signal_number, bool* by_signal) {
  if (signal_number != 0) kill(process, signal_number);
  int status = 0;
  waitpid(process, &status, 0);
  if (by_signal != nullptr) *by_signal = WIFSIGNALED(status);
  return ExitStatus(status);
}

// Checks every 2 ms without blocking; once `seconds` have passed on the monotonic clock, the child
// is killed and reaped, `status` is still filled, and false is returned.
bool AwaitProgram(int process, uint32_t seconds, int* status, bool* by_signal) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int wait_status = 0;
    if (waitpid(process, &wait_status, WNOHANG) == process) {
      *status = ExitStatus(wait_status);
      if (by_signal != nullptr) *by_signal = WIFSIGNALED(wait_status);
      return true;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= static_cast<time_t>(seconds)) {
      *status = FinishProgram(process, SIGKILL, by_signal);
      return false;
    }
    timespec nap = {0, 2000000};
    nanosleep(&nap, nullptr);
  }
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunLimits& limits) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Closing every pipe end leaves fds 1 and 2 as the child's only write ends.
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    ExecuteChild(program, args, cwd, limits);
  }
  // While the parent holds the write ends, its reads never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Its pipes close when it ends; a child past its time is ended first.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (open_count > 0) {
    // Poll waits for the time left, e.g. 800 ms when 4200 of 5000 have passed; after the kill, or
    // with no limit, it waits without timeout until both pipes close.
    int wait_ms = -1;
    if (limits.seconds != 0 && !result.timed_out) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      int64_t spent_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      int64_t left_ms = int64_t{limits.seconds} * 1000 - spent_ms;
      if (left_ms <= 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        wait_ms = static_cast<int>(left_ms);
      }
    }
    int ready = poll(fds, 2, wait_ms);
    // A poll timeout loops back so that the kill above happens.
    if (ready == 0) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      // A read of zero or an error counts as that pipe closing.
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = ExitStatus(status);
  if (result.timed_out) result.err += TimedOutReport(limits.seconds);
  return result;
}

// TMPDIR is used when set and non-empty; mkdtemp needs a writable buffer and replaces the trailing
// XXXXXX, and an empty result means it failed.
std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kobrex-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return "";
  return buffer.data();
}

void RemoveTree(const std::string& path) {
  struct stat info;
  // lstat, so a link is unlinked itself and never followed.
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);  // a test may have made it read-only
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    // Names are gathered and the folder closed before recursing; errors are ignored.
    for (const std::string& name : names) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

// The folder flag is unused on this platform.
bool MakeLink(const std::string& target, const std::string& link, bool) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::string bytes = ReadBytes(from, "");
  struct stat info;
  if (stat(from.c_str(), &info) != 0 || !WriteBytes(to, bytes)) return false;
  // Keeps the source's permission bits, so an executable copy stays executable.
  return chmod(to.c_str(), info.st_mode & 0777) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  ListInto(root, "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

std::string BuiltProgram(const char* build_path) { return build_path; }

std::string AbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath needs the path to exist and resolves every link; on failure the path comes back
  // unchanged.
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
