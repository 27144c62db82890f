// The test support itself, where a fault in it would hide faults of the
// programs or harm the machine: trees are removed without going through a
// link, and a hung child fails its test instead of holding up the suite.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(TestSupportTest, RemoveTreeRemovesALinkButNotWhatItLeadsTo) {
  std::string root = MakeTempFolder();
  ASSERT_FALSE(root.empty());
  std::string outside = Join(root, "outside");
  std::string tree = Join(root, "tree");
  ASSERT_TRUE(MakeFolder(outside));
  ASSERT_TRUE(WriteBytes(Join(outside, "kept"), "kept"));
  ASSERT_TRUE(MakeFolder(tree));
  ASSERT_TRUE(WriteBytes(Join(tree, "gone"), "gone"));
  bool folder_link = MakeLink(outside, Join(tree, "to-folder"), true) && IsLink(Join(tree, "to-folder"));
  bool file_link = MakeLink(Join(outside, "kept"), Join(tree, "to-file"), false) &&
                   IsLink(Join(tree, "to-file"));
  RemoveTree(tree);
  EXPECT_FALSE(IsFolder(tree));
  EXPECT_EQ(ReadBytes(Join(outside, "kept")), "kept");
  RemoveTree(root);
  if (!folder_link || !file_link) {
    // Wine 8 reports success for CreateSymbolicLink and makes nothing.
    GTEST_SKIP() << "this system made no symbolic link here";
  }
}

TEST(TestSupportTest, AHungChildIsEndedAndReported) {
  RunLimits limits;
  limits.seconds = 2;
#ifdef _WIN32
  // ping waits a second between its requests, to this machine only.
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  RunResult run = RunProgramWide(std::wstring(system) + L"\\ping.exe", {L"-n", L"120", L"127.0.0.1"},
                                 std::wstring(system), limits);
#else
  RunResult run = RunProgram("/bin/sleep", {"120"}, "/", limits);
#endif
  EXPECT_TRUE(run.timed_out);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find(TimedOutReport(2)), std::string::npos) << run.err;
}

}  // namespace
