// The double-byte scanner, on this build's real lead bytes (code page 932 on
// both builds: the Windows tests run with it as the ANSI code page).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/path_bytes.h"
#include "platform/process.h"

namespace {

// UTF-8 あ (E3 81 82), 表 (E8 A1 A8), ソ (E3 82 BD), 能 (E8 83 BD): each
// holds bytes that lead a code page 932 pair.
const std::string kUtf8Names[] = {"\xE3\x81\x82", "\xE8\xA1\xA8", "\xE3\x82\xBD", "\xE8\x83\xBD"};
// Shift-JIS ソ (83 5C), 表 (95 5C), 能 (94 5C): a backslash as second byte.
const std::string kSjisNames[] = {"\x83\x5C", "\x95\x5C", "\x94\x5C"};

// Where FindCharacter finds `byte` in `text`, or -1.
int Find(const std::string& text, char byte) {
  const char* found = FindCharacter(text.c_str(), byte);
  return found == nullptr ? -1 : static_cast<int>(found - text.c_str());
}

int FindSep(const std::string& text) {
  const char* found = FindSeparator(text.c_str());
  return found == nullptr ? -1 : static_cast<int>(found - text.c_str());
}

TEST(PathBytesTest, ALeadBytePairsOnlyWithATrailByte) {
  struct Case {
    std::string text;
    size_t length;
  };
  const Case cases[] = {
      {"a", 1},        {"\x81\x40", 2}, {"\x81\x7E", 2}, {"\x81\x80", 2}, {"\x81\xFC", 2},
      {"\x81\x5C", 2},                                     // a backslash can trail
      {"\x81\x3F", 1}, {"\x81\x7F", 1}, {"\x81\xFD", 1},   // these cannot
      {"\x81/", 1},    {"\x81:", 1},    {"\x81", 1},       // nor '/', ':' or the end
      {"\xE0\x40", 2}, {"\xFC\x40", 2}, {"\xA0\x40", 1},   // A0-DF lead nothing
  };
  for (const Case& c : cases) EXPECT_EQ(CharacterLength(c.text.c_str()), c.length) << c.text;
}

TEST(PathBytesTest, SlashAndColonAreNeverSwallowed) {
  for (const std::string& name : kUtf8Names) {
    EXPECT_EQ(Find("/abs/" + name + "/sub", '/'), 0) << name;
    EXPECT_EQ(Find(name + "/sub", '/'), static_cast<int>(name.size())) << name;
    EXPECT_EQ(FindSep(name + "/sub"), static_cast<int>(name.size())) << name;
    EXPECT_EQ(Find(name + ":x", ':'), static_cast<int>(name.size())) << name;
  }
  EXPECT_EQ(Find("\x81:stream", ':'), 1);
  EXPECT_EQ(FindSep("\x81/x"), 1);
}

TEST(PathBytesTest, ABackslashThatEndsAPairSeparatesNothing) {
  for (const std::string& name : kSjisNames) {
    EXPECT_EQ(FindSep(name), -1) << name;
    EXPECT_EQ(FindSep(name + "\\x"), 2) << name;
    EXPECT_EQ(FindSep(name + "/x"), 2) << name;
    std::string text = "a\\" + name + "\\b";
    EXPECT_EQ(FindLastCharacter(&text[0], '\\') - text.c_str(), 4) << name;
  }
}

TEST(PathBytesTest, AppendSeparatorKnowsWhereTheLastCharacterBegins) {
  struct Case {
    std::string path;
    std::string posix;    // the result where the native separator is '/'
    std::string windows;  // where it is '\\'
  };
  const Case cases[] = {
      {"out", "out/", "out\\"},
      {"out\\", "out\\", "out\\"},
      {"out/", "out/", "out/\\"},
      // 表 in code page 932 on Linux, whose paths may hold it: no separator
      // at the end. Windows's paths are UTF-8, where 0x5C is one.
      {"\x95\x5C", "\x95\x5C/", "\x95\x5C"},
      {"/abs/\xE3\x81\x82/", "/abs/\xE3\x81\x82/", "/abs/\xE3\x81\x82/\\"},  // あ/: no second one
      {"/abs/\xE3\x81\x82", "/abs/\xE3\x81\x82/", "/abs/\xE3\x81\x82\\"},
      {"\x81", "\x81/", "\x81\\"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.path.c_str());
    EXPECT_TRUE(AppendSeparator(buffer));
    EXPECT_EQ(std::string(buffer), kNativeSeparator == '/' ? c.posix : c.windows) << c.path;
  }
  char empty[4] = "";
  EXPECT_FALSE(AppendSeparator(empty));
}

}  // namespace
