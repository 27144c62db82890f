#include <errno.h>
#include <poll.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/ending.h"

bool OutputShowsEachPrint() { return false; }

bool StreamIsConsole(StandardStream stream) {
  return isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool WriteStandardOutputData(const void* bytes, size_t size, int* error) {
  return WriteStandardStream(StandardStream::kOutput, static_cast<const char*>(bytes), size, error);
}

bool StreamTakesUtf8(StandardStream) {
  // The locale's character set, as the user's environment gives it; only
  // the character classes are taken, so that the system's messages
  // (strerror) stay the same whatever the locale.
  static const bool utf8 = [] {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
      // A locale the system does not have (en_US.UTF-8 never generated):
      // the character set its name gives, as the terminal was set up for.
      const char* name = nullptr;
      for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name != nullptr && name[0] != '\0') break;
      }
      const char* dot = name == nullptr ? nullptr : std::strchr(name, '.');
      if (dot == nullptr) return false;
      std::string codeset(dot + 1, std::strcspn(dot + 1, "@"));
      return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "utf8") == 0;
    }
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  }();
  return utf8;
}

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
