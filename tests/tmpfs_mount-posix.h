// A tmpfs mounted on an existing folder for one test: a small file system
// that fills up, or one of its own across which files cannot be renamed.
#ifndef KOBREX_TESTS_TMPFS_MOUNT_POSIX_H_
#define KOBREX_TESTS_TMPFS_MOUNT_POSIX_H_

#include <sys/mount.h>

#include <string>

// Unmounted at the test's end whatever its outcome; `mounted` is false when
// this process may not mount, as when it is not root.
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

#endif  // KOBREX_TESTS_TMPFS_MOUNT_POSIX_H_
