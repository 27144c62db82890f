// Which member names this build writes: confined ones, and on Windows only
// those whose every component Windows keeps as it stands. The rule of one
// component is the same on both builds, for kobrex-pack's checks.
#include <gtest/gtest.h>

#include <string>

#include "archive/member_name.h"
#include "platform/member_output.h"

namespace {

TEST(MemberNameTest, WhatWindowsWouldNotKeepInOneComponent) {
  using P = WindowsNameProblem;
  const struct {
    std::string component;
    P problem;
    size_t where;
  } cases[] = {
      {"x", P::kNone, 0},
      {"x.", P::kFullStopAtEnd, 0},
      {"x..", P::kFullStopAtEnd, 0},
      {"a ", P::kBlankAtEnd, 0},
      {"a. ", P::kBlankAtEnd, 0},
      {"x..y", P::kNone, 0},
      {" lead", P::kNone, 0},
      {".hidden", P::kNone, 0},
      {"CON", P::kDeviceName, 3},
      {"con", P::kDeviceName, 3},
      {"cOn.txt", P::kDeviceName, 3},
      {"NUL.tar.gz", P::kDeviceName, 3},
      {"aux .h", P::kDeviceName, 3},  // blanks before the extension
      {"PRN  . .txt", P::kDeviceName, 3},
      {"prn..txt", P::kDeviceName, 3},
      {"COM1", P::kDeviceName, 4},
      {"com9.log", P::kDeviceName, 4},
      {"LPT5", P::kDeviceName, 4},
      {"COM0", P::kNone, 0},
      {"LPT10", P::kNone, 0},
      {"COMA", P::kNone, 0},
      {"CONSOLE", P::kNone, 0},
      {"aux1.txt", P::kNone, 0},
      {"nul_", P::kNone, 0},
      {" CON", P::kNone, 0},                      // a blank before it is kept
      {"\x82\x62\x82\x6e\x82\x6d", P::kNone, 0},  // ＣＯＮ, full width: no device
      {"a?b", P::kRefusedCharacter, 1},
      {"*", P::kRefusedCharacter, 0},
      {"a<b>", P::kRefusedCharacter, 1},
      {"a\"", P::kRefusedCharacter, 1},
      {"a|b", P::kRefusedCharacter, 1},
      {"\x83\x7c", P::kNone, 0},  // ポ: its second byte is '|'
      {"a\x81", P::kBrokenCharacter, 1},          // Windows drops it: "a"
      {"x.\x81", P::kBrokenCharacter, 2},         // "x.", so "x"
      {"CON\x81", P::kBrokenCharacter, 3},        // "CON", the device
      {"a\x81.txt", P::kBrokenCharacter, 1},      // the pair swallows the full stop
      {"a\x81 ", P::kBrokenCharacter, 1},         // and a blank
      {"\xe0\x1f", P::kBrokenCharacter, 0},      // before a control character
      {"\x81\x45\x83\x5c", P::kNone, 0},        // ・ソ: whole pairs
      {"\xa0\xdf\xfd", P::kNone, 0},           // single bytes that lead nothing
      {"tab\tx", P::kControlCharacter, 3},
      {std::string("\x1f"), P::kControlCharacter, 0},
  };
  for (const auto& c : cases) {
    size_t where = 99;
    EXPECT_EQ(FindWindowsNameProblem(c.component.data(), c.component.size(), &where), c.problem)
        << c.component;
    if (c.problem != P::kNone) EXPECT_EQ(where, c.where) << c.component;
  }
}

TEST(MemberNameTest, WindowsRefusesWhatItWouldNotKeepAnywhereInTheName) {
  const struct {
    const char* name;
    bool windows_refuses;
  } cases[] = {
      {"x", false},       {"x.", true},          {"sub.\\f", true},  {"sub\\f.", true},
      {"a/b /c", true},   {"dir\\con\\f", true}, {"dir\\con", true}, {"dir\\CONSOLE\\f", false},
      {"x..y\\z", false},
      // A lead byte before a slash: on Windows the backslash that follows the
      // folder's name would be its second byte, "a―b" in the destination.
      {"a\x81/b", true}, {"a\x81\\b", false},  // ―b: the backslash is the pair's
      // Pairs code page 932 leaves unassigned all read as its default
      // character: one file for both, and for "x・".
      {"x\x85\x40", true}, {"x\xeb\x40", true}, {"x\x81\x45", false},
      {"\xf0\x40", false},  // a character of the user's own area
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsConfinedMemberName(c.name)) << c.name;
    EXPECT_EQ(IsMemberNameAllowed(c.name), !(kWindowsFileNames && c.windows_refuses)) << c.name;
  }
  // What is not confined is refused everywhere.
  for (const char* name : {"..\\x", "c:x", "", "x\\"})
    EXPECT_FALSE(IsMemberNameAllowed(name)) << name;
}

TEST(MemberNameTest, FoldCaseFoldsWhatWindowsTakesForOneName) {
  // Code page 932 bytes; each pair folds to one name, or stays two.
  const struct {
    std::string a;
    std::string b;
    bool one_name;
  } cases[] = {
      {"readme.txt", "README.TXT", true},
      {"\x82\x81", "\x82\x60", true},   // ａ, Ａ
      {"\x82\x9a", "\x82\x79", true},   // ｚ, Ｚ
      {"\x83\xbf", "\x83\x9f", true},   // α, Α
      {"\x84\x70", "\x84\x40", true},   // а, А
      {"\x84\x91", "\x84\x60", true},   // я, Я
      {"\xfa\x40", "\x87\x54", true},   // ⅰ, Ⅰ
      {"\xfa\x49", "\x87\x5d", true},   // ⅹ, Ⅹ
      {"\x82\xa0", "\x82\xa1", false},  // あ, ぃ: no case
      {"\x87\x40", "\x87\x54", false},  // ①, Ⅰ
      {"\x95\x5c", "\x95\x5c", true},   // 表: its 0x5C is no letter
      {"a\x95\x5c", "A\x95\x5c", true},
      {"x", "y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.one_name) << c.a << " / " << c.b;
  }
}

}  // namespace
