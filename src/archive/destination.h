// The destination of an extraction: the prefix the members' names are
// joined to, and its folders, made before the members, as kobrex makes them
// (and the library).
#ifndef KOBREX_ARCHIVE_DESTINATION_H_
#define KOBREX_ARCHIVE_DESTINATION_H_

#include <cstddef>
#include <string>

// The bytes at the start of `path` that name its root, separator included,
// which the folder walk never makes: "C:\", a leading separator, and on
// Windows "\\server\share\" (either separator), "\\?\C:\" and
// "\\?\UNC\server\share\".
size_t RootLength(const char* path);

// True when a folder name of `path` after its root ends in a blank or a
// full stop ("." and ".." aside): names that Windows changes by dropping
// them. A "\\?\" path, which Windows takes as written, has none; there
// a slash is what Windows would refuse (it separates nothing).
bool HasFolderNameWindowsChanges(const char* path);

// Turns `dest_dir` into the destination prefix in `prefix` (kMaxPathBytes
// bytes): empty for an empty `dest_dir`, otherwise `dest_dir` ending in a
// separator. Returns false, leaving `prefix` empty, when the prefix would be
// kMaxPath long or longer (PathLength).
bool MakeDestinationPrefix(const char* dest_dir, char* prefix);

// Creates every missing folder of `path` (a prefix that ends in a separator;
// one is appended otherwise). Returns true when all of them exist or were
// created, false when `path` is empty or too long or a folder could not be
// made: that folder's path then goes to `failed` and the system's reason to
// `reason`, when given. The folders made before a failure stay.
bool CreateFolderTree(const char* path, std::string* failed = nullptr,
                      std::string* reason = nullptr);

#endif  // KOBREX_ARCHIVE_DESTINATION_H_
