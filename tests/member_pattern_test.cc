// The shell patterns that choose members and leave files out.
#include "archive/member_pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace {

TEST(MemberPatternTest, MatchesAsTheShellDoesWithStarsCrossingFolders) {
  const bool windows = kNativeSeparator == '\\';
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.dds", "tex/a.dds", true},  // '*' crosses folders
      {"*.dds", "tex/a.dds.bak", false},
      {"tex/*", "tex/a/b", true},
      {"tex/*", "text/a", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", true},
      {"a?c", "ac", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[]a]", "]", true},   // a ']' first in a set is one of it
      {"[*]", "*", true},    // how a '*' itself is written
      {"[*]", "a", false},
      {"[ab", "[ab", true},  // no ']': the '[' stands for itself
      {"[ab", "a", false},
      {"a-[0-9]", "a-7", true},
      {"[a-]", "-", true},   // a '-' at the end is one of the set
      {"sub\\a.txt", "sub/a.txt", true},  // a backslash separates, as stored names do
      {"sub/a.txt", "sub\\a.txt", true},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*a", "aaa", true},
      {"a.txt", "a.txt", true},
      {"a.txt", "a.txt2", false},
      {"a.txt", "xa.txt", false},
      // Characters, not bytes: 表示 is two, each three bytes in UTF-8.
      {"\xe8\xa1\xa8*", "\xe8\xa1\xa8\xe7\xa4\xba.txt", true},
      {"??.txt", "\xe8\xa1\xa8\xe7\xa4\xba.txt", true},
      {"?.txt", "\xe8\xa1\xa8\xe7\xa4\xba.txt", false},
      {"[\xe8\xa1\xa8\xe7\xa4\xba]x", "\xe7\xa4\xbax", true},
      // A byte that is no UTF-8 (a name kept as its bytes on Linux) is one
      // character: a set of such bytes holds it, but no letter of the same
      // number (é is U+00E9).
      {"?", "\x95", true},
      {"\x95*", "\x95\x5c", true},
      {"[\x80-\xff]", "\x95", true},
      {"[\x80-\xff]", "\xc3\xa9", false},
      // Letter case as the file system takes it.
      {"A.TXT", "a.txt", windows},
      {"*.DDS", "tex/a.dds", windows},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.path), c.matches) << c.pattern << " / " << c.path;
  }
}

TEST(MemberPatternTest, ManyStarsOverALongPathEndQuickly) {
  // Backtracking to every star at every place would take years here.
  std::string path(20000, 'a');
  EXPECT_FALSE(MatchesPattern("*a*a*a*a*a*a*a*a*a*a*b", path));
  EXPECT_TRUE(MatchesPattern("*a*a*a*a*a*a*a*a*a*a*", path));
}

TEST(MemberPatternTest, WildcardsAreTold) {
  EXPECT_TRUE(HasWildcard("*.dds"));
  EXPECT_TRUE(HasWildcard("a?"));
  EXPECT_TRUE(HasWildcard("[ab]"));
  EXPECT_FALSE(HasWildcard("tex/a.dds"));
}

}  // namespace
