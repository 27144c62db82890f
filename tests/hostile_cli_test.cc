// Archives and destinations that go wrong, met as a user meets them: every
// member either comes out whole with "ok", or its line says why, no file is
// left for it, nothing that was there is lost, and the run exits 1.
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

TEST_F(ArchiveCliTest, DestinationThatIsAFile) {
  ASSERT_TRUE(WriteBytes(InWork("out"), "a file where the folder should be"));
  RunResult run = Unpack(ArcvArchiveOf({{"a_wxt", "one"}, {"b_wxt", "two"}}));
  EXPECT_EQ(run.out, Lines(Head() + Member(Out("a.txt"), 3) + "." + OpenFailed(Out("a.txt")) +
                           Member(Out("b.txt"), 3) + "." + OpenFailed(Out("b.txt"))));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadBytes(InWork("out")), "a file where the folder should be");
}

// Each failure gets one line on standard error with the path and the
// system's reason, beside kobrex's own line: a destination that cannot be
// made once, before the members; each member that cannot be opened or
// written. Standard output keeps its lines.
// The system's words for an error code, as the programs give them: on
// Windows in English where it has them, without the closing full stop.
std::string SystemWords(unsigned code) {
#ifdef _WIN32
  wchar_t text[512] = L"";
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                text, 512, nullptr);
  if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, text, 512, nullptr);
  std::string words = Narrow(std::wstring(text, length));
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                            words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return words;
#else
  return std::strerror(static_cast<int>(code));
#endif
}

TEST_F(ArchiveCliTest, FailuresGiveTheSystemsReasonOnStandardError) {
  const bool windows = kSep == '\\';
  const std::string archive =
      ArcvArchiveOf({{"a_wxt", "one"}, {"b_wxt", "two"}, {"sub\\c_wxt", "three"}});
  struct Said {
    std::string path;
    const char* linux_reason;
    unsigned windows_error;  // the system's words for this error there; 0: the same as Linux's
    std::string prefix = "";  // before the reason
  };
  struct Case {
    const char* what;
    bool (*prepare)(const std::string& out);  // given the destination's path
    std::vector<std::string> args;  // relative to the work folder
    std::vector<Said> says;
  };
  const std::string sub = std::string("out") + kSep + "sub";
  const Case cases[] = {
      {"a target that is missing", nullptr, {"absent.bin", "out"},
       {{"absent.bin", "No such file or directory", 0}}},
      {"a destination where a file stands",
       [](const std::string& out) { return WriteBytes(out, "a file where the folder should be"); },
       {"pack.bin", sub},
       {{"out", "Not a directory", 267 /* ERROR_DIRECTORY */, "cannot make the folder: "}}},
      {"a folder where a member's file goes",
       [](const std::string& out) {
         return MakeFolder(out) && MakeFolder(Join(out, "a.txt")) &&
                WriteBytes(Join(Join(out, "a.txt"), "kept"), "kept");
       },
       {"pack.bin", "out"},
       {{std::string("out") + kSep + "a.txt", "Is a directory", 5 /* ERROR_ACCESS_DENIED */}}},
      {"a file where a member's folder goes",
       [](const std::string& out) { return MakeFolder(out) && WriteBytes(Join(out, "sub"), "x"); },
       {"pack.bin", "out"},
       // The member's path as its line shows it: its separators as stored.
       {{sub + "\\c.txt", "Not a directory", 267 /* ERROR_DIRECTORY */}}},
  };
  for (const Case& c : cases) {
    RemoveTree(InWork("out"));
    ASSERT_TRUE(WriteBytes(InWork("pack.bin"), archive));
    if (c.prepare != nullptr) ASSERT_TRUE(c.prepare(InWork("out"))) << c.what;
    RunResult run = Kobrex(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.what;
    std::string expected;
    for (const Said& said : c.says) {
      std::string reason = windows && said.windows_error != 0 ? SystemWords(said.windows_error)
                                                               : said.linux_reason;
      expected += "kobrex: " + said.path + ": " + said.prefix + reason + "\n";
    }
    EXPECT_EQ(run.err, Lines(expected)) << c.what;
  }
}

TEST_F(ArchiveCliTest, ArchivesCutShortOrWithBytesAppendedAreOfNoLayout) {
  const std::string archives[] = {
      ArcvArchiveOf({{"a_wxt", "some member bytes"}}),
      CountedArchiveOf({{"a.txt", "some member bytes", 17}}),
  };
  for (const std::string& archive : archives) {
    for (const std::string& changed : {archive.substr(0, archive.size() - 1), archive + "x"}) {
      RunResult run = Unpack(changed);
      EXPECT_EQ(run.out, Lines(Head() + UnknownFormat("pack.bin")));
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(OutTree(), Tree());
    }
  }
}

TEST_F(ArchiveCliTest, AFailedMemberLeavesTheFileThatWasThere) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(InWork(Out("a.txt")), "precious"));
  std::string archive = ArcvArchive(1, {{5000, 4, "a_wxt"}}, "data");
  RunResult run = Unpack(archive);
  EXPECT_EQ(run.out, Lines(Head() + Member(Out("a.txt"), 4) + "." + kReadFailed));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(OutTree(), Tree({"a.txt"}));
  EXPECT_EQ(OutFile("a.txt"), "precious");
}

TEST_F(ArchiveCliTest, DotNamesAreRefusedAsBadNames) {
  // "." and a last component "." name the folder they stand in, not a file;
  // "\x81:" is no double-byte character, so its colon is a colon.
  RunResult counted = Unpack(CountedArchiveOf({{".", "x", 0},
                                               {"sub\\.", "x", 0},
                                               {"sub/./x", "x", 0},
                                               {". ", "x", 0},
                                               {"\x81:stream", "x", 0},
                                               {"fine", "x", 0}}));
  EXPECT_EQ(counted.out, Lines(Head() + Member(Out("."), 1) + "." + kBadName +
                               Member(Out("sub\\."), 1) + "." + kBadName +
                               Member(Out("sub/./x"), 1) + "." + kBadName +
                               Member(Out(". "), 1) + "." + kBadName +
                               Member(Out("\x81:stream"), 1) + "." + kBadName +
                               Member(Out("fine"), 1) + kStoredOk));
  EXPECT_EQ(counted.exit_code, 1);
  EXPECT_EQ(OutTree(), Tree({"fine"}));
  // The ARCV rewrite makes "." of "_\x03".
  RunResult arcv = Unpack(ArcvArchiveOf({{"_\x03", "x"}}));
  EXPECT_EQ(arcv.out, Lines(Head() + Member(Out("."), 1) + "." + kBadName));
  EXPECT_EQ(arcv.exit_code, 1);
  EXPECT_EQ(OutTree(), Tree({"fine"}));
}

// Names Windows would change (a trailing full stop or blank is dropped),
// read as a device or refuse, beside neighbours it takes as they stand. On
// Windows such a member is refused before anything is made for it, so that
// the file written is always the one its line names; on Linux they are
// ordinary names.
TEST_F(ArchiveCliTest, NamesWindowsWouldNotKeepAreRefusedThereBeforeAnythingIsMade) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  const struct {
    std::string name;
    bool windows_refuses;
  } cases[] = {
      {"x", false},          {"x.", true},  // on Windows "x." would replace x
      {"sub\\f", false},     {"sub.\\f", true},      {"sub \\f", true},
      {"a", false},          {"a ", true},           {"new \\f", true},
      {"CON", true},         {"con", true},          {"Con.txt", true},
      {"nul.tar.gz", true},  {"AUX .h", true},       {"prn..txt", true},
      {"COM1", true},        {"lpt9.log", true},     {"dev\\com5\\f", true},
      {"a?b", true},         {"a*b", true},          {"a<b", true},
      {"a>b", true},         {"a|b", true},          {"a\"b", true},
      {"tab\tx", true},      {"x..y", false},        {"CONSOLE", false},
      {"COM0", false},       {"LPT10", false},       {"aux1.txt", false},
      {"nul_", false},       {" lead", false},       {".hidden", false},
      {"dev\\f", false},
  };
  std::vector<struct Member> members;
  std::string lines = Head();
  std::vector<std::string> files;
  Tree tree;
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    std::string bytes = "m" + std::to_string(k);
    members.push_back({cases[k].name, bytes, 0});
    bool refused = windows && cases[k].windows_refuses;
    lines += Member(Out(cases[k].name), bytes.size()) + (refused ? "." + kBadName : kStoredOk);
    if (refused) continue;
    std::string path = cases[k].name;
    for (size_t at; (at = path.find('\\')) != std::string::npos;) {
      tree.push_back(path.substr(0, at) + "/");
      path[at] = '/';
    }
    tree.push_back(path);
  }
  std::sort(tree.begin(), tree.end());
  tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
  RunResult run = Unpack(CountedArchiveOf(members));
  EXPECT_EQ(run.out, Lines(lines));
  EXPECT_EQ(run.exit_code, windows ? 1 : 0);
  EXPECT_EQ(OutTree(), tree);
  // The earlier member keeps its file.
  EXPECT_EQ(OutFile("x"), "m0");
  EXPECT_EQ(OutFile("sub/f"), "m2");
  EXPECT_EQ(OutFile("a"), "m5");
}

// Shift-JIS bytes that Windows would read as another name: a lead byte at a
// name's end is dropped, one before a full stop or a blank swallows it, one
// before a slash makes a pair of the backslash written after the folder, and
// every unassigned pair becomes the same default character. On Windows such
// a member is refused before anything is made; its neighbours, which Windows
// keeps as they stand, are written, each to its own file. A name field full
// to its end is one such name when its last byte leads a pair.
TEST_F(ArchiveCliTest, ShiftJisBytesWindowsWouldReadAsAnotherNameAreRefusedThere) {
  const bool windows = kSep == '\\';
  const std::string full = std::string(23, 'f') + "\x81";  // no terminator in the field
  const struct {
    std::string name;
    bool windows_refuses;
  } cases[] = {
      {"x", false},          {"x.\x81", true},      // "x.": would replace x
      {"y\x81", true},       {"y\x82", true},       // both "y"
      {"a\x81\x45txt", false}, {"a\x81.txt", true},  // a・txt, and one that would replace it
      {"u\x85\x40", true},   {"u\x85\x41", true},   // both "u・"
      {"b\x81/c", true},      // b―c, beside an empty folder
      {"CON\x81", true},     {full, true},
      {"\x83\x5c\\f", false},  // ソ\f
  };
  std::vector<struct Member> members;
  std::string lines = Head();
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    std::string bytes = "m" + std::to_string(k);
    members.push_back({cases[k].name, bytes, 0});
    bool refused = windows && cases[k].windows_refuses;
    lines += Member(Out(cases[k].name), bytes.size()) + (refused ? "." + kBadName : kStoredOk);
  }
  RunResult run = Unpack(CountedArchiveOf(members));
  EXPECT_EQ(run.out, Lines(lines));
  EXPECT_EQ(run.exit_code, windows ? 1 : 0);
  if (!windows) return;  // Linux writes each name's bytes as they are, or in UTF-8
  EXPECT_EQ(OutTree(), Tree({"a\x81\x45txt", "x", "\x83\x5c/", "\x83\x5c/f"}));
  EXPECT_EQ(OutFile("x"), "m0");
  EXPECT_EQ(OutFile("a\x81\x45txt"), "m4");
}

TEST_F(ArchiveCliTest, AMemberWhosePathFitsIsWrittenWhateverTheTemporaryName) {
  // Destinations of 252 to 257 bytes: "~kbXXXXXXXXXXXX.tmp" beside "a" would
  // not fit 259 bytes, a shorter temporary name does where whole paths reach
  // the system (Windows); on Linux each name is made within its folder.
  const bool windows = kSep == '\\';
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"a", "1", 0}})));
  for (size_t length : {252, 255, 257}) {
    std::string dest = Join(root_, "");
    ASSERT_LT(dest.size(), length);
    dest += std::string(length - dest.size(), 'd');
    std::string prefix = dest + kSep;
    RunResult run = Kobrex({"pack.bin", dest});
    EXPECT_EQ(run.out, Lines(kBanner + Extract("pack.bin", prefix) + Member(prefix + "a", 1) +
                             kStoredOk))
        << length;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ListTree(dest), Tree({"a"})) << length;
    EXPECT_EQ(ReadBytes(Join(dest, "a")), "1");

    // Beside "a" in the longest destination the one name that fits on
    // Windows is "~": when that is taken nothing can be written there, which
    // the line says. Linux is not held to it.
    if (length != 257) continue;
    ASSERT_TRUE(WriteBytes(Join(dest, "~"), "taken"));
    ASSERT_TRUE(WriteBytes(Join(dest, "a"), "old"));
    run = Kobrex({"pack.bin", dest});
    if (windows) {
      EXPECT_EQ(run.out, Lines(kBanner + Extract("pack.bin", prefix) + Member(prefix + "a", 1) +
                               "." + WriteFailed(prefix + "a")));
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(ReadBytes(Join(dest, "a")), "old");
    } else {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(ReadBytes(Join(dest, "a")), "1");
    }
    EXPECT_EQ(ListTree(dest), Tree({"a", "~"}));
  }
}

TEST_F(ArchiveCliTest, DestinationsWithDoubleByteFolderNames) {
  // UTF-8 あ, 表, ソ, 能 end in bytes that lead a code page 932 pair, but
  // never with the '/' after them; Shift-JIS ソ, 表, 能 end in a 0x5C that
  // separates nothing. On Windows the command line passes through Unicode
  // in code page 932, which has no character for a lead byte before '/':
  // there the Shift-JIS names only.
  std::vector<std::string> names = {"\x83\x5C", "\x95\x5C", "\x94\x5C"};
  if (kSep == '/') {
    names.insert(names.end(), {"\xE3\x81\x82", "\xE8\xA1\xA8", "\xE3\x82\xBD", "\xE8\x83\xBD"});
  }
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), CountedArchiveOf({{"x", "one", 0}, {"d\\y", "two", 0}})));
  for (const std::string& name : names) {
    std::string folder = Join(root_, "new" + name);
    for (const std::string& dest : {folder + "/sub", folder + "/"}) {
      std::string prefix = dest.back() == '/' && kSep == '/' ? dest : dest + kSep;
      RunResult run = Kobrex({"pack.bin", dest});
      EXPECT_EQ(run.out, Lines(kBanner + Extract("pack.bin", prefix) + Member(prefix + "x", 3) +
                               kStoredOk + Member(prefix + "d\\y", 3) + kStoredOk))
          << dest;
      EXPECT_EQ(run.exit_code, 0) << dest;
      std::string made = dest.back() == '/' ? folder : Join(folder, "sub");
      EXPECT_EQ(ListTree(made), Tree({"d/", "d/y", "x"})) << dest;
      EXPECT_EQ(ReadBytes(Join(Join(made, "d"), "y")), "two") << dest;
      RemoveTree(made);
    }
  }
}

TEST_F(ArchiveCliTest, LinksBelowTheDestinationAreNeverFollowed) {
  // out/link leads to a folder outside, out/file to a file outside, and
  // out/relative to out/link; "away" is a link the user passes as the
  // destination itself.
  std::string outside = Join(root_, "outside");
  ASSERT_TRUE(MakeFolder(outside));
  ASSERT_TRUE(WriteBytes(Join(outside, "kept"), "outside"));
  ASSERT_TRUE(MakeFolder(InWork("out")));
  if (!MakeLink(outside, InWork(Out("link")), true)) GTEST_SKIP() << "no links here";
  // Wine makes links that its own GetFileAttributes does not report as
  // reparse points (those of the host's file system it does report).
  if (!IsLink(InWork(Out("link")))) GTEST_SKIP() << "links here are not reported as links";
  ASSERT_TRUE(MakeLink(Join(outside, "kept"), InWork(Out("file")), false));
  ASSERT_TRUE(MakeLink("link", InWork(Out("relative")), true));
  RunResult run = Unpack(ArcvArchiveOf({{"link\\pwned", "8 bytes!"},
                                        {"link/new/deep", "6 byte"},
                                        {"relative\\x\\y", "z"},
                                        {"fresh\\link2\\z", "z"},
                                        {"file", "new file"}}));
  EXPECT_EQ(run.out, Lines(Head() + Member(Out("link\\pwned"), 8) + "." + kBadName +
                           Member(Out("link/new/deep"), 6) + "." + kBadName +
                           Member(Out("relative\\x\\y"), 1) + "." + kBadName +
                           Member(Out("fresh\\link2\\z"), 1) + kStoredOk + Member(Out("file"), 8) +
                           kStoredOk));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ListTree(outside), Tree({"kept"})) << "nothing is made outside";
  EXPECT_EQ(ReadBytes(Join(outside, "kept")), "outside");
  // The link at the member's own name was replaced by the member.
  EXPECT_FALSE(IsLink(InWork(Out("file"))));
  EXPECT_EQ(OutFile("file"), "new file");
  EXPECT_EQ(OutFile("fresh/link2/z"), "z");

  // A destination that runs through a link, as typed, is followed.
  ASSERT_TRUE(MakeLink(outside, InWork("away"), true));
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), ArcvArchiveOf({{"sub\\there", "t"}})));
  std::string dest = std::string("away") + kSep + "in";
  RunResult through = Kobrex({"pack.bin", dest});
  EXPECT_EQ(through.out, Lines(kBanner + Extract("pack.bin", dest + kSep) +
                               Member(dest + kSep + "sub\\there", 1) + kStoredOk));
  EXPECT_EQ(ReadBytes(Join(Join(Join(outside, "in"), "sub"), "there")), "t");
}

}  // namespace
