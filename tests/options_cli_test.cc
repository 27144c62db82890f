// The options every archive tool has, on both builds: members chosen by
// pattern, standard output, keeping what is there, quiet runs, help and
// version; kobrex-pack's exclusions, packing what can be packed, an archive
// to standard output and the summary of a rebuild.
#include <algorithm>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

// 表 as the file system names it below "out" ('/' between folders), and as
// a test types it (on Windows the tests' paths are code page 932).
const bool kLinux = kSep == '/';
const std::string kHyouStored = "\x95\x5c";  // in the archive
const std::string kShiStored = "\x8e\xa6";   // 示
const std::string kHyouDisk = kLinux ? "\xe8\xa1\xa8" : kHyouStored;
const std::string kShiDisk = kLinux ? "\xe7\xa4\xba" : kShiStored;
const std::string kHyouTyped = kHyouDisk;

class OptionsTest : public ArchiveCliTest {
 protected:
  void SetUp() override {
    ArchiveCliTest::SetUp();
    ASSERT_TRUE(WriteBytes(InWork("pack.bin"),
                           CountedArchiveOf({{"a.txt", "alpha", 0},
                                             {"tex\\big.dds", "BIG", 0},
                                             {"tex\\small.dds", "small", 0},
                                             {kHyouStored + "\\" + kShiStored + ".txt", "hyou", 0}})));
  }

  // The line of member `name` (as stored) of pack.bin below "out".
  static std::string Line(const std::string& name, size_t size) {
    return Member(Out(name), static_cast<int64_t>(size)) + kStoredOk;
  }

  RunResult Pack(const std::vector<std::string>& args, const RunLimits& limits = RunLimits()) {
    return RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), args, work_, limits);
  }
};

TEST_F(OptionsTest, MemberPatternsChooseWhatIsUnpacked) {
  const std::string hyou_line = Line(kHyouStored + "\\" + kShiStored + ".txt", 4);
  const std::string hyou_file = kHyouDisk + "/" + kShiDisk + ".txt";
  const struct {
    std::vector<std::string> patterns;
    std::string lines;        // after the banner and the Extract line
    Tree tree;                // below "out"
    std::string err;          // what standard error says
  } cases[] = {
      {{"*.dds"},
       Line("tex\\big.dds", 3) + Line("tex\\small.dds", 5),
       {"tex/", "tex/big.dds", "tex/small.dds"},
       ""},
      // No wildcard: exactly that member; a backslash separates like '/'.
      {{"tex/small.dds"}, Line("tex\\small.dds", 5), {"tex/", "tex/small.dds"}, ""},
      {{"tex\\small.dds"}, Line("tex\\small.dds", 5), {"tex/", "tex/small.dds"}, ""},
      {{"small.dds"}, "", {}, "kobrex: no member matches 'small.dds'\n"},
      // Characters, as the files are named: 表 typed matches 表's folder.
      {{kHyouTyped + "*"}, hyou_line, {kHyouDisk + "/", hyou_file}, ""},
      {{kHyouTyped + "/?.txt"}, hyou_line, {kHyouDisk + "/", hyou_file}, ""},
      // Every pattern is looked at; one that matched nothing fails the run.
      {{"a.txt", "x*", "*.dds"},
       Line("a.txt", 5) + Line("tex\\big.dds", 3) + Line("tex\\small.dds", 5),
       {"a.txt", "tex/", "tex/big.dds", "tex/small.dds"},
       "kobrex: no member matches 'x*'\n"},
      // Letter case as the file system takes it.
      {{"TEX/BIG.DDS"},
       kLinux ? "" : Line("tex\\big.dds", 3),
       kLinux ? Tree() : Tree({"tex/", "tex/big.dds"}),
       kLinux ? "kobrex: no member matches 'TEX/BIG.DDS'\n" : ""},
  };
  for (const auto& c : cases) {
    RemoveTree(InWork("out"));
    std::vector<std::string> args = {"pack.bin", "out"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    RunResult run = Kobrex(args);
    std::string shown = c.patterns[0];
    EXPECT_EQ(run.out, Lines(Head() + c.lines)) << shown;
    EXPECT_EQ(run.err, Lines(c.err)) << shown;
    EXPECT_EQ(run.exit_code, c.err.empty() ? 0 : 1) << shown;
    Tree tree = c.tree;
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(OutTree(), tree) << shown;
  }
}

TEST_F(OptionsTest, StandardOutputGetsTheMembersBytesAndNothingIsMade) {
  // A member whose bytes lie past the archive's end: refused, none of its
  // bytes written, the reason on standard error; the others go on.
  std::string data = "alphaBIG";
  std::string archive = CountedArchive(
      3, {{"a.txt", 124, 5, 0}, {"gone.bin", 124, 50, 0}, {"big.dds", 129, 3, 0}}, data);
  ASSERT_TRUE(WriteBytes(InWork("broken.bin"), archive));
  const struct {
    std::vector<std::string> args;
    std::string bytes;
    std::string lines;  // on standard error
    int status;
  } cases[] = {
      {{"-c", "pack.bin"},
       "alphaBIGsmallhyou",
       "a.txt. 5 bytes.ok\ntex\\big.dds. 3 bytes.ok\ntex\\small.dds. 5 bytes.ok\n" + kHyouStored +
           "\\" + kShiStored + ".txt. 4 bytes.ok\n",
       0},
      {{"--stdout", "pack.bin", "tex/*"},
       "BIGsmall",
       "tex\\big.dds. 3 bytes.ok\ntex\\small.dds. 5 bytes.ok\n",
       0},
      {{"-c", "broken.bin"},
       "alphaBIG",
       "a.txt. 5 bytes.ok\ngone.bin. 50 bytes." + kReadFailed + "big.dds. 3 bytes.ok\n",
       1},
      {{"-cq", "broken.bin"}, "alphaBIG", "gone.bin. 50 bytes." + kReadFailed, 1},
  };
  Tree before = WorkTree();
  for (const auto& c : cases) {
    RunResult run = Kobrex(c.args);
    EXPECT_EQ(run.out, c.bytes) << c.args[1];  // as they are, no line ends made
    EXPECT_EQ(run.err, Lines(c.lines)) << c.args[1];
    EXPECT_EQ(run.exit_code, c.status) << c.args[1];
    EXPECT_EQ(WorkTree(), before) << c.args[1];
  }
}

TEST_F(OptionsTest, KeepLeavesWhatStandsAtAMembersPath) {
  ASSERT_TRUE(MakeFolder(InWork("out")));
  ASSERT_TRUE(WriteBytes(Join(InWork("out"), "a.txt"), "edited"));
  ASSERT_TRUE(MakeFolder(Join(InWork("out"), "tex")));
  ASSERT_TRUE(MakeFolder(Join(Join(InWork("out"), "tex"), "small.dds")));
  RunResult run = Kobrex({"-k", "pack.bin", "out"});
  EXPECT_EQ(run.out, Lines(Head() + Member(Out("a.txt"), 5) + ".kept\n" + Line("tex\\big.dds", 3) +
                           Member(Out("tex\\small.dds"), 5) + ".kept\n" +
                           Line(kHyouStored + "\\" + kShiStored + ".txt", 4)));
  EXPECT_EQ(run.err, Lines("kobrex: " + Out("a.txt") + ": a file is there, kept\n" +
                           "kobrex: " + Out("tex\\small.dds") + ": a folder is there, kept\n"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(OutFile("a.txt"), "edited");
  EXPECT_TRUE(IsFolder(Join(Join(InWork("out"), "tex"), "small.dds")));
  EXPECT_EQ(OutFile("tex/big.dds"), "BIG");
  // -q keeps them as quietly as it writes the rest.
  RunResult quiet = Kobrex({"-qk", "pack.bin", "out"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.exit_code, 0);
  // Without -k the file is replaced and the folder fails its member.
  RunResult replaced = Kobrex({"pack.bin", "out"});
  EXPECT_EQ(replaced.exit_code, 1);
  EXPECT_EQ(OutFile("a.txt"), "alpha");
}

TEST_F(OptionsTest, QuietPrintsOnlyWhatFailed) {
  ASSERT_TRUE(WriteBytes(InWork("bad.bin"),
                         CountedArchiveOf({{"a.txt", "alpha", 0}, {"..\\up", "x", 0}})));
  RunResult good = Kobrex({"-q", "pack.bin", "out"});
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(OutFile("a.txt"), "alpha");
  RunResult bad = Kobrex({"--quiet", "bad.bin", "out"});
  EXPECT_EQ(bad.out, Lines(Member(Out("..\\up"), 1) + "." + kBadName));
  EXPECT_EQ(bad.exit_code, 1);
  RunResult missing = Kobrex({"-q", "absent.bin", "out"});
  EXPECT_EQ(missing.out, Lines(OpenFailed("absent.bin")));
  EXPECT_EQ(missing.exit_code, 1);
}

TEST_F(OptionsTest, TheCommandLineOfKobrex) {
  const std::string synopsis =
      "Usage: kobrex [OPTION]... ARCHIVE [DEST [MEMBER]...]\n"
      "       kobrex -c [OPTION]... ARCHIVE [MEMBER]...\n";
  const std::string try_help = "Try 'kobrex --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string out_starts;  // standard output begins so
    std::string err;
    int status;
  } cases[] = {
      {{"--help"}, synopsis, "", 0},
      {{"-h"}, synopsis, "", 0},
      {{"-V"}, "kobrex 0.1\n", "", 0},
      {{"--version"}, "kobrex 0.1\n", "", 0},
      {{"-x", "pack.bin"}, "", "kobrex: unknown option '-x'\n" + synopsis + try_help, 2},
      {{"-kx", "pack.bin"}, "", "kobrex: unknown option '-x'\n" + synopsis + try_help, 2},
      {{"--bogus", "pack.bin"}, "", "kobrex: unknown option '--bogus'\n" + synopsis + try_help, 2},
      {{"--stdout=x", "pack.bin"},
       "",
       "kobrex: option '--stdout' takes no value\n" + synopsis + try_help,
       2},
      {{"-c", "-k", "pack.bin"},
       "",
       "kobrex: -k with -c writes no file that could be kept\n" + synopsis + try_help,
       2},
      {{"pack.bin", "out", ""}, "", "kobrex: an empty MEMBER pattern\n" + synopsis + try_help, 2},
      {{"-c", "pack.bin", ""}, "", "kobrex: an empty MEMBER pattern\n" + synopsis + try_help, 2},
      // Options before the operands only: after the archive a '-' begins a
      // DEST or a MEMBER like any other name.
      {{"pack.bin", "-out"}, kBanner, "", 0},
  };
  for (const auto& c : cases) {
    RunResult run = Kobrex(c.args);
    EXPECT_EQ(run.out.compare(0, Lines(c.out_starts).size(), Lines(c.out_starts)), 0)
        << c.args[0] << "\n" << run.out;
    EXPECT_EQ(run.err, Lines(c.err)) << c.args[0];
    EXPECT_EQ(run.exit_code, c.status) << c.args[0];
  }
  EXPECT_EQ(ReadBytes(Join(InWork("-out"), "a.txt")), "alpha");
  // An archive whose name begins with '-': after "--", or as "./-a.bin".
  ASSERT_TRUE(CopyFileTo(InWork("pack.bin"), InWork("-a.bin")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-a.bin", "o1"},
        std::vector<std::string>{std::string(".") + kSep + "-a.bin", "o2"}}) {
    RunResult run = Kobrex(args);
    EXPECT_EQ(run.exit_code, 0) << args[0] << run.out;
    EXPECT_EQ(ReadBytes(Join(InWork(args.back()), "a.txt")), "alpha") << args[0];
  }
  // Without any, the usage as it always was.
  RunResult bare = Kobrex({});
  EXPECT_EQ(bare.out, Lines(kBanner + kUsage));
  EXPECT_EQ(bare.exit_code, 2);
}

// --- kobrex-pack --------------------------------------------------------------

class PackOptionsTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    ASSERT_TRUE(MakeFolder(InWork("in")));
    for (const char* folder : {"in/sub", "in/sub/deep", "in/keep"}) {
      std::string path = folder;
      std::replace(path.begin(), path.end(), '/', kSep);
      ASSERT_TRUE(MakeFolder(InWork(path)));
    }
    for (const char* file : {"in/a.txt", "in/b.bak", "in/sub/c.txt", "in/sub/deep/d.bak",
                             "in/keep/e.txt"}) {
      std::string path = file;
      std::replace(path.begin(), path.end(), '/', kSep);
      ASSERT_TRUE(WriteBytes(InWork(path), std::string("bytes of ") + file));
    }
  }

  // The member names of an archive as kobrex-list shows them.
  std::vector<std::string> Names(const std::string& archive) {
    RunResult list = RunProgram(BuiltProgram(KOBREX_LIST_PROGRAM), {"--json", archive}, work_);
    std::vector<std::string> names;
    for (size_t at = list.out.find("\"name\": \""); at != std::string::npos;
         at = list.out.find("\"name\": \"", at + 1)) {
      size_t start = at + 9;
      names.push_back(list.out.substr(start, list.out.find('"', start) - start));
    }
    return names;
  }
};

TEST_F(PackOptionsTest, ExcludeLeavesOutWhatItMatches) {
  const struct {
    std::vector<std::string> excludes;
    std::vector<std::string> names;  // as JSON shows them, backslashes escaped
  } cases[] = {
      {{"--exclude=*.bak"}, {"a.txt", "keep\\\\e.txt", "sub\\\\c.txt"}},
      // A folder's name leaves out all below it.
      {{"--exclude", "sub"}, {"a.txt", "b.bak", "keep\\\\e.txt"}},
      {{"--exclude=*.bak", "--exclude=keep"}, {"a.txt", "sub\\\\c.txt"}},
      {{"--exclude=s?b/*"}, {"a.txt", "b.bak", "keep\\\\e.txt", "sub"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.excludes;
    args.insert(args.end(), {"-f", "arcv", "x.arcv", "in"});
    RunResult run = Pack(args);
    if (c.names.back() == "sub") {
      // "s?b/*" matches every file below sub: the folder then holds
      // nothing, and is left out like any empty folder.
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(Names("x.arcv"), std::vector<std::string>(c.names.begin(), c.names.end() - 1));
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << c.excludes[0] << run.err;
    EXPECT_EQ(run.err, "") << c.excludes[0];
    EXPECT_EQ(Names("x.arcv"), c.names) << c.excludes[0];
  }
}

TEST_F(PackOptionsTest, KeepGoingPacksWhatCanBePacked) {
  // x_ has no ARCV name that gives it back; café.txt has a character code
  // page 932 lacks.
  ASSERT_TRUE(WriteBytes(InWork(std::string("in") + kSep + "x_"), "x"));
#ifdef _WIN32
  ASSERT_TRUE(WriteWide(Wide(InWork("in")) + L"\\caf\u00e9.txt", "c"));
  const std::string cafe = "caf?.txt: its name has a character that code page 932 lacks";
#else
  ASSERT_TRUE(WriteBytes(InWork("in/caf\xc3\xa9.txt"), "c"));
  const std::string cafe =
      "caf\xc3\xa9.txt: its name has a character that code page 932 lacks; --raw-names stores "
      "its bytes as they are";
#endif
  RunResult strict = Pack({"arcv", "x.arcv", "in"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("2 problems found; nothing was written"), std::string::npos)
      << strict.err;
  EXPECT_FALSE(IsFile(InWork("x.arcv")));

  RunResult run = Pack({"--keep-going", "arcv", "x.arcv", "in"});
  EXPECT_EQ(run.exit_code, 1);
  std::string in = std::string("in") + kSep;
  EXPECT_EQ(run.err, Lines("kobrex-pack: " + in + cafe + "; left out\n"
                           "kobrex-pack: " + in + "x_: no arcv member name unpacks as x_; left out\n"
                           "kobrex-pack: 2 inputs left out; the archive holds the rest\n"));
  EXPECT_EQ(Names("x.arcv"), std::vector<std::string>({"a.txt", "b.bak", "keep\\\\e.txt",
                                                       "sub\\\\c.txt", "sub\\\\deep\\\\d.bak"}));
}

TEST_F(PackOptionsTest, ADashForOutWritesTheArchiveToStandardOutput) {
  ASSERT_EQ(Pack({"counted", "named.bin", "in"}).exit_code, 0);
  RunLimits limits;
  RunResult run = Pack({"counted", "-", "in"}, limits);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == ReadBytes(InWork("named.bin")));
  EXPECT_FALSE(IsFile(InWork("-")));
  // --list writes nothing there but the listing.
  RunResult list = Pack({"--list", "counted", "-", "in"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out.find("bytes of"), std::string::npos);
}

TEST_F(PackOptionsTest, TheCommandLineOfKobrexPack) {
  for (const char* version : {"-V", "--version"}) {
    RunResult run = Pack({version});
    EXPECT_EQ(run.out, Lines("kobrex-pack 0.1\n")) << version;
    EXPECT_EQ(run.exit_code, 0);
  }
  const struct {
    std::vector<std::string> args;
    std::string says;
  } wrongs[] = {
      {{"--exclude=", "arcv", "x.arcv", "in"}, "--exclude takes a pattern, not nothing"},
      {{"--keep-going=yes", "arcv", "x.arcv", "in"}, "option '--keep-going' takes no value"},
      {{"--exclude"}, "option '--exclude' needs a value"},
      {{"-v", "arcv", "x.arcv", "in"}, "-v goes with --from only"},
  };
  for (const auto& wrong : wrongs) {
    RunResult run = Pack(wrong.args);
    EXPECT_EQ(run.exit_code, 2) << wrong.says;
    EXPECT_EQ(run.err, Lines("kobrex-pack: " + wrong.says +
                             "\nTry 'kobrex-pack --help' for more information.\n"));
  }
}

}  // namespace
