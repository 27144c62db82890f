#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/ending.h"

bool OutputShowsEachPrint() { return false; }

bool WriteStandardStream(StandardStream stream, const char* bytes, size_t size, int* error) {
  *error = 0;
  int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  // Standard output waits until it can take more before each write, and
  // looks at whether the run is ending while it waits, so that a line
  // written with the ending signals held back (a member's "ok", which goes
  // with the move of its file) never keeps the handler waiting on a reader
  // that has stopped. Once poll says it can, a pipe takes a line (far below
  // PIPE_BUF) without blocking.
  while (size > 0) {
    if (stream == StandardStream::kOutput) {
      pollfd ready = {fd, POLLOUT, 0};
      int got = poll(&ready, 1, 50);
      if (got == 0 || (got < 0 && errno == EINTR)) {
        if (RunIsEnding()) {
          *error = EINTR;
          return false;
        }
        continue;
      }
      // Ready, or in a state the write itself tells best (a closed pipe).
    }
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      *error = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
