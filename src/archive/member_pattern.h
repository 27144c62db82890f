// Shell patterns that choose members (kobrex MEMBER...) and leave files out
// (kobrex-pack --exclude): `*` any characters, `/` included; `?` one
// character; `[abc]`, `[a-z]`, `[!a-z]` or `[^a-z]` one character of a set
// or not of it. Any other character stands for itself, and a backslash is a
// folder separator like `/` (archives made on Windows separate with it), so
// `[*]` is how a literal `*` is written.
//
// Patterns and paths are matched character by character, in UTF-8 (a byte
// that is no UTF-8 counts as a character of its own), with `/` between
// folders; on Windows letters of either case alike, as its file system
// takes them.
#ifndef KOBREX_ARCHIVE_MEMBER_PATTERN_H_
#define KOBREX_ARCHIVE_MEMBER_PATTERN_H_

#include <string>

// True when the pattern holds a wildcard (`*`, `?` or `[`): one that does
// not matches exactly one name.
bool HasWildcard(const std::string& pattern);

// True when `path` ('/' between folders) matches `pattern` whole.
bool MatchesPattern(const std::string& pattern, const std::string& path);

#endif  // KOBREX_ARCHIVE_MEMBER_PATTERN_H_
