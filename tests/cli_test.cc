// The command line and start-up, run as a user runs kobrex.
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

TEST_F(CliTest, NoArgumentsShowsTheUsage) {
  RunResult run = Kobrex({});
  EXPECT_EQ(run.out, Lines(kBanner + kUsage));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(ListTree(bin_), Tree({program_name_}));
  EXPECT_EQ(ListTree(elsewhere_), Tree());
}

TEST_F(CliTest, EmptyTargetShowsTheUsage) {
  RunResult run = Kobrex({""});
  EXPECT_EQ(run.out, Lines(kBanner + kUsage));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(ListTree(bin_), Tree({program_name_}));
  EXPECT_EQ(ListTree(elsewhere_), Tree());
}

// The destination folder exists after the run, although the empty target led to the usage, so it
// is made before the target is checked.
TEST_F(CliTest, EmptyTargetStillMakesTheDestinationFirst) {
  RunResult run = Kobrex({"", "made"});
  EXPECT_EQ(run.out, Lines(kBanner + kUsage));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(IsFolder(InWork("made")));
}

TEST_F(CliTest, MissingTargetCannotBeOpened) {
  RunResult run = Kobrex({"absent.bin", "out"});
  EXPECT_EQ(run.out, Lines(kBanner + OpenFailed("absent.bin")));
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(CliTest, FolderAsTargetCannotBeOpened) {
  ASSERT_TRUE(MakeFolder(InWork("folder")));
  RunResult run = Kobrex({"folder"});
  EXPECT_EQ(run.out, Lines(kBanner + OpenFailed("folder")));
  EXPECT_EQ(run.exit_code, 1);
}

// Names that contain printf conversions must be printed unchanged in the open failure, in the
// announcement and in its destination prefix.
TEST_F(CliTest, PercentSignsArePrintedAsTheyStand) {
  RunResult missing = Kobrex({"100%s%d%n.bin"});
  EXPECT_EQ(missing.out, Lines(kBanner + OpenFailed("100%s%d%n.bin")));
  // A 32-byte file of 'x' opens but has no known layout, so the run gets as far as the
  // announcement before it fails.
  ASSERT_TRUE(WriteBytes(InWork("50%s.bin"), std::string(32, 'x')));
  RunResult unknown = Kobrex({"50%s.bin", "o%s"});
  std::string prefix = std::string("o%s") + kSep;
  EXPECT_EQ(unknown.out, Lines(kBanner + Extract("50%s.bin", prefix) + UnknownFormat("50%s.bin")));
}

TEST_F(CliTest, WildcardsAreNotExpanded) {
  // The start-up code of the Windows program must not expand them either.
  ASSERT_TRUE(WriteBytes(Join(elsewhere_, "match.bin"), "x"));
  ASSERT_TRUE(WriteBytes(InBin("match.bin"), "x"));
  RunResult run = Kobrex({"*.bin", "o?t"});
  EXPECT_EQ(run.out, Lines(kBanner + OpenFailed("*.bin")));
}

TEST_F(CliTest, UnknownLayoutIsReportedAfterTheAnnouncement) {
  // Four contents without a known layout, among them an empty file and one of 15 NULs. Each is
  // reported after the announcement with an empty prefix, since no destination is given, and each
  // leaves only the target behind.
  const std::string files[] = {std::string(16, '\x01'), std::string(5000, 'z'), std::string(""),
                               std::string(15, '\0')};
  for (const std::string& bytes : files) {
    ASSERT_TRUE(WriteBytes(InWork("junk.bin"), bytes));
    RunResult run = Kobrex({"junk.bin"});
    EXPECT_EQ(run.out, Lines(kBanner + Extract("junk.bin", "") + UnknownFormat("junk.bin")))
        << bytes.size() << " bytes";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(WorkTree(), Tree({"junk.bin"}));
  }
}

TEST_F(CliTest, RelativePathsAreTakenFromTheRightFolder) {
  // Windows: the program's folder, whatever folder it was started from.
  // Linux: the folder it was started from, as for every other command; the
  // program's folder (/usr/bin, once installed) is never written to.
  std::string header("\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0", 16);
  ASSERT_TRUE(WriteBytes(InWork("empty.bin"), header));
  RunResult run = Kobrex({"empty.bin", "out"});
  std::string prefix = std::string("out") + kSep;
  EXPECT_EQ(run.out, Lines(kBanner + Extract("empty.bin", prefix)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(WorkTree(), Tree({"empty.bin", "out/"}));
  // The folder that relative paths do not reach must stay as it was: bin_ holds only the program,
  // elsewhere_ holds nothing.
  std::string other = work_ == bin_ ? elsewhere_ : bin_;
  EXPECT_EQ(ListTree(other), other == bin_ ? Tree({program_name_}) : Tree());
}

TEST_F(CliTest, AbsoluteDestinationIsMadeWithAllItsFolders) {
  std::string header("\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0", 16);
  ASSERT_TRUE(WriteBytes(InWork("empty.bin"), header));
  // None of these three levels exists before the run, so the program must make each folder on the
  // way down.
  std::string dest = Join(Join(Join(root_, "abs"), "deep"), "er");
  std::string target = InWork("empty.bin");
  RunResult run = Kobrex({target, dest});
  EXPECT_EQ(run.out, Lines(kBanner + Extract(target, dest + kSep)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(IsFolder(dest));
}

TEST_F(CliTest, DestinationTooLongIsRefused) {
  std::string header("\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0", 16);
  ASSERT_TRUE(WriteBytes(InWork("empty.bin"), header));
  // A destination of 259 characters is refused before any folder is made, so the tree still holds
  // only the target.
  std::string dest(259, 'd');
  RunResult run = Kobrex({"empty.bin", dest});
  EXPECT_EQ(run.out, Lines(kBanner + DestTooLong(dest)));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(WorkTree(), Tree({"empty.bin"}));
}

TEST_F(CliTest, ExecutableNameWithTrailByteBackslash) {
  // 表 is 95 5C: on Windows the program still moves to the folder that
  // holds it.
  std::string renamed = "k\x95\x5c" + program_name_;
  ASSERT_TRUE(CopyFileTo(program_, InBin(renamed)));
  std::string header("\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0", 16);
  ASSERT_TRUE(WriteBytes(InWork("empty.bin"), header));
  // Run through RunProgram rather than Kobrex, because the renamed copy is not program_; the empty
  // prefix shows that no destination was given.
  RunResult run = RunProgram(InBin(renamed), {"empty.bin"}, elsewhere_);
  EXPECT_EQ(run.out, Lines(kBanner + Extract("empty.bin", "")));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(ArchiveCliTest, OutputThatCannotBeWrittenFailsEveryProgram) {
  // `kobrex-list --json a.arcv > listing.json` on a full disk: whatever a
  // program could not write makes it fail, with the system's reason on
  // standard error. kobrex still unpacks every member it can.
  ASSERT_TRUE(WriteBytes(InWork("pack.bin"), ArcvArchiveOf({{"a.txt", "first"}, {"b.txt", "second"}})));
  ASSERT_TRUE(MakeFolder(InWork("in")));
  ASSERT_TRUE(WriteBytes(InWork("in/c.txt"), "third"));
  struct Case {
    const char* program_name;  // as it names itself
    std::string program;
    std::vector<std::string> args;
    int status;  // a usage shown keeps its own status
  };
  const std::string list = BuiltProgram(KOBREX_LIST_PROGRAM);
  const std::string pack = BuiltProgram(KOBREX_PACK_PROGRAM);
  const std::string archive = InWork("pack.bin");
  // Each case makes its program write to standard output. The kobrex run with no arguments shows
  // the usage and keeps status 2; every other run fails with status 1 because its output cannot be
  // written.
  const Case cases[] = {
      {"kobrex", program_, {archive, InWork("out")}, 1},
      {"kobrex", program_, {}, 2},
      {"kobrex-list", list, {archive}, 1},
      {"kobrex-list", list, {"--test", archive}, 1},
      {"kobrex-list", list, {"--json", archive}, 1},
      {"kobrex-list", list, {"--version"}, 1},
      {"kobrex-pack", pack, {"--list", "arcv", InWork("new.arcv"), InWork("in")}, 1},
      {"kobrex-pack", pack, {"--from", archive, "--list", InWork("new.arcv"), InWork("out")}, 1},
      {"kobrex-pack", pack, {"--help"}, 1},
  };
  RunLimits unwritable;
  unwritable.unwritable_output = true;
  for (const Case& c : cases) {
    std::string context = c.program_name;
    for (const std::string& arg : c.args) context += " " + arg;
    RunResult run = RunProgram(c.program, c.args, elsewhere_, unwritable);
    EXPECT_EQ(run.exit_code, c.status) << context;
    std::string says = std::string(c.program_name) + ": standard output: ";
    EXPECT_EQ(run.err.compare(0, says.size(), says), 0) << context << "\n" << run.err;
    // After the prefix, at least three more characters must follow, however the system words its
    // reason.
    EXPECT_GT(run.err.size(), says.size() + 2) << context << ": no reason given";
#ifndef _WIN32
    // Off Windows the reason is compared word for word: the unwritable output is expected to give
    // the full-disk error.
    EXPECT_EQ(run.err, says + "No space left on device\n") << context;
#endif
  }
  // Both members are unpacked although the output failed, while kobrex-pack leaves no archive
  // behind.
  EXPECT_EQ(ReadBytes(InWork("out/a.txt")), "first");
  EXPECT_EQ(ReadBytes(InWork("out/b.txt")), "second");
  EXPECT_FALSE(IsFile(InWork("new.arcv")));
}

}  // namespace
