#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

const char kNativeSeparator = '/';
const bool kStartsInProgramFolder = false;

uint32_t GetExecutablePath(char* buffer, uint32_t size, bool* exact) {
  *exact = true;
  if (size == 0) return 0;
  ssize_t length = readlink("/proc/self/exe", buffer, size);
  // A length equal to the buffer means the path may have been cut short.
  if (length <= 0 || static_cast<uint32_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

void LoadProgramArguments(int argc, char** argv, ProgramArguments* arguments) {
  arguments->count = argc;
  arguments->values = argv;
  arguments->exact = nullptr;
}

void SetWorkingDirectory(const char* folder) {
  // The executable's own folder, as the system spelled it.
  if (chdir(folder) != 0) {
    // The working directory stays as it was.
  }
}

void CopyString(char* destination, const char* source) {
  std::memmove(destination, source, std::strlen(source) + 1);
}

int ProcessorCount() {
  // The processors this process may run on (taskset, a container's share),
  // else those on line.
  cpu_set_t allowed;
  long count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                   : sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min(count, 64L));
}

uint64_t RandomNumber() {
  uint64_t number = 0;
  if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) {
    return number;
  }
  // Without the system's numbers (a very old kernel): the time and the
  // process, mixed, still unknown to an archive made beforehand.
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  thread_local uint64_t state = 0;
  state += 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid()) << 32 ^
           static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 20;
  uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return mixed ^ (mixed >> 31);
}

uint64_t MonotonicMilliseconds() {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

void ReserveStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) != -1) continue;
    // The lowest free number: this very stream's.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != stream) close(null);
  }
}
