/*
 * Builds a sandbox for each test, runs the program copy in it and checks what the program writes
 * to standard error. SetUp must run before any other member: it fills root_, bin_, elsewhere_,
 * program_ and work_, which the other methods read. Kobrex starts the program from elsewhere_.
 * InWork, WorkTree and the ArchiveCliTest helpers look in work_, where relative paths land; work_
 * is bin_ when the separator is a backslash.
 */
#include "cli_fixture.h"

#include <algorithm>

#ifndef KOBREX_PROGRAM
#error "KOBREX_PROGRAM must name the built kobrex program"
#endif

void CliTest::SetUp() {
  root_ = MakeTempFolder();
  ASSERT_FALSE(root_.empty());
  bin_ = Join(root_, "bin");
  elsewhere_ = Join(root_, "elsewhere");
  ASSERT_TRUE(MakeFolder(bin_));
  ASSERT_TRUE(MakeFolder(elsewhere_));
  std::string built = BuiltProgram(KOBREX_PROGRAM);
  // Keeps only the name after the last '/' or '\\'; with neither, find_last_of gives npos, npos +
  // 1 wraps to 0, and the whole string is kept.
  program_name_ = built.substr(built.find_last_of("/\\") + 1);
  program_ = Join(bin_, program_name_);
  ASSERT_TRUE(CopyFileTo(built, program_)) << built;
  // The separator stands for the platform here: a backslash means Windows, where the program moves
  // to its own folder, so relative paths land in bin_.
  work_ = kSep == '\\' ? bin_ : elsewhere_;
}

void CliTest::TearDown() { RemoveTree(root_); }

RunResult CliTest::Kobrex(const std::vector<std::string>& args, const RunLimits& limits) {
  RunResult result = RunProgram(program_, args, elsewhere_, limits);
  // Without options, standard error holds only the reasons of what failed,
  // each on a line of its own: a run that succeeds says nothing there. (-c
  // puts the members' lines there, -k its notes, a wrong option or pattern
  // the usage.)
  bool options = !args.empty() && args[0].size() > 1 && args[0][0] == '-';
  // Status 2 means the usage was shown, and a first argument that begins with '-' is an option, so
  // standard error is not checked in either case.
  if (options || result.exit_code == 2) return result;
  if (result.exit_code == 0 || result.timed_out) {
    EXPECT_EQ(result.err, "") << "a run that succeeds writes nothing to standard error";
  }
  for (size_t at = 0; at < result.err.size();) {
    size_t end = result.err.find('\n', at);
    std::string line = result.err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Each line must begin with the program's prefix, and so must a last line that has no newline;
    // a final newline ends the loop without checking an empty line.
    EXPECT_EQ(line.compare(0, 8, "kobrex: "), 0) << "a line of standard error: " << line;
    at = end == std::string::npos ? result.err.size() : end + 1;
  }
  return result;
}

std::string CliTest::InBin(const std::string& relative) const { return Join(bin_, relative); }

std::string CliTest::InWork(const std::string& relative) const { return Join(work_, relative); }

std::vector<std::string> CliTest::WorkTree() const {
  std::vector<std::string> tree = ListTree(work_);
  // On Windows work_ is bin_, which also holds the program copy, so its name is removed to let
  // tests compare the same tree on both systems.
  tree.erase(std::remove(tree.begin(), tree.end(), program_name_), tree.end());
  return tree;
}

RunResult ArchiveCliTest::Unpack(const std::string& archive, const RunLimits& limits) {
  EXPECT_TRUE(WriteBytes(InWork("pack.bin"), archive));
  return Kobrex({"pack.bin", "out"}, limits);
}

std::string ArchiveCliTest::Head() const {
  return "kobrex ver.0.1\nExtract pack.bin to " + Out("") + ".\n";
}

std::string ArchiveCliTest::Out(const std::string& name) {
  return std::string("out") + kSep + name;
}

std::vector<std::string> ArchiveCliTest::OutTree() const { return ListTree(InWork("out")); }

std::string ArchiveCliTest::OutFile(const std::string& name) const {
  std::string native = name;
  for (char& c : native) {
    if (c == '/') c = kSep;
  }
  return ReadBytes(Join(InWork("out"), native));
}
