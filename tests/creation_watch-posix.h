// Waiting on what a test needs to see, not on the clock: the names made in a
// folder, from before the program starts, so that a test can act the
// moment a file or folder appears however busy the machine is (Linux).
#ifndef KOBREX_TESTS_CREATION_WATCH_POSIX_H_
#define KOBREX_TESTS_CREATION_WATCH_POSIX_H_

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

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

#endif  // KOBREX_TESTS_CREATION_WATCH_POSIX_H_
