// The folder walk of the destination prefix, over the fake folder services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/destination.h"
#include "cli/startup.h"
#include "fake_folders.h"

namespace {

struct TreeCase {
  const char* name;
  std::string path;
  std::vector<std::string> existing_folders;
  std::vector<std::string> existing_files;
  int result;
  std::vector<std::string> calls;
};

class DirectoryTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(DirectoryTreeTest, WalksTheSteps) {
  const TreeCase& c = GetParam();
  Fake() = FakeFolders();
  Fake().folders.insert(c.existing_folders.begin(), c.existing_folders.end());
  Fake().files.insert(c.existing_files.begin(), c.existing_files.end());
  EXPECT_EQ(CreateFolderTree(c.path.c_str()), c.result);
  EXPECT_EQ(Fake().calls, c.calls);
}

// A system path is UTF-8 on Windows, whatever the system's code page: 表
// there is E8 A1 A8, one folder name of three bytes (in code page 932, 95 5C,
// it once held a backslash that separated nothing).
const std::string kHyou = "\xE8\xA1\xA8";

INSTANTIATE_TEST_SUITE_P(
    Steps, DirectoryTreeTest,
    testing::Values(
        TreeCase{"DriveRootIsNoStep",
                 "C:\\out\\sub\\",
                 {},
                 {},
                 1,
                 {"query C:\\out", "create C:\\out", "query C:\\out\\sub", "create C:\\out\\sub"}},
        TreeCase{"OneRelativeFolder", "out\\", {}, {}, 1, {"query out", "create out"}},
        TreeCase{"SeparatorAppended", "out", {}, {}, 1, {"query out", "create out"}},
        // A relative first folder of one or two bytes is a step like any other.
        TreeCase{"ShortFirstFolder", "ab\\", {}, {}, 1, {"query ab", "create ab"}},
        TreeCase{"ShortFirstFolderThenMore",
                 "ab\\cd\\",
                 {},
                 {},
                 1,
                 {"query ab", "create ab", "query ab\\cd", "create ab\\cd"}},
        // UTF-8 あ (E3 81 82): its last byte leads a pair in code page
        // 932, but not with the '/' after it.
        TreeCase{"Utf8FolderBeforeASlash",
                 "new\xE3\x81\x82/sub\\",
                 {},
                 {},
                 1,
                 {"query new\xE3\x81\x82", "create new\xE3\x81\x82",
                  "query new\xE3\x81\x82\\sub", "create new\xE3\x81\x82\\sub"}},
        TreeCase{"SlashIsSeparatorEverywhere",
                 "a/b\\",
                 {},
                 {},
                 1,
                 {"query a", "create a", "query a\\b", "create a\\b"}},
        // A share is a root: neither the server nor the share is a folder
        // that could be made.
        TreeCase{"NetworkPathStartsAfterShare",
                 "\\\\server\\share\\folder\\",
                 {"\\\\server\\share"},
                 {},
                 1,
                 {"query \\\\server\\share\\folder", "create \\\\server\\share\\folder"}},
        TreeCase{"NetworkPathWithSlashes",
                 "//srv/share/x/y",
                 {"\\\\srv\\share"},
                 {},
                 1,
                 {"query \\\\srv\\share\\x", "create \\\\srv\\share\\x",
                  "query \\\\srv\\share\\x\\y", "create \\\\srv\\share\\x\\y"}},
        TreeCase{"NetworkPathWithMixedSeparators",
                 "\\\\srv/share\\x",
                 {"\\\\srv\\share"},
                 {},
                 1,
                 {"query \\\\srv\\share\\x", "create \\\\srv\\share\\x"}},
        TreeCase{"LiteralDrivePath",
                 "\\\\?\\Z:\\q\\r",
                 {"\\\\?\\Z:"},
                 {},
                 1,
                 {"query \\\\?\\Z:\\q", "create \\\\?\\Z:\\q", "query \\\\?\\Z:\\q\\r",
                  "create \\\\?\\Z:\\q\\r"}},
        TreeCase{"LiteralNetworkPath",
                 "\\\\?\\UNC\\srv\\share\\x\\",
                 {"\\\\?\\UNC\\srv\\share"},
                 {},
                 1,
                 {"query \\\\?\\UNC\\srv\\share\\x", "create \\\\?\\UNC\\srv\\share\\x"}},
        TreeCase{"RootOfCurrentDrive",
                 "\\dir\\sub\\",
                 {},
                 {},
                 1,
                 {"query \\dir", "create \\dir", "query \\dir\\sub", "create \\dir\\sub"}},
        TreeCase{"LeadingSlashIsTheRoot", "/dir\\", {}, {}, 1, {"query \\dir", "create \\dir"}},
        TreeCase{"ExistingFolderNotMadeAgain",
                 "out\\sub\\",
                 {"out"},
                 {},
                 1,
                 {"query out", "query out\\sub", "create out\\sub"}},
        TreeCase{"FileOnTheWayStopsTheWalk", "f\\g\\", {}, {"f"}, 0, {"query f", "create f"}},
        TreeCase{"MissingParentStopsTheWalk",
                 "C:\\a\\b\\",
                 {},
                 {"C:\\a"},
                 0,
                 {"query C:\\a", "create C:\\a"}},
        TreeCase{"MultibyteNameIsOneFolder",
                 kHyou + "\\x\\",
                 {},
                 {},
                 1,
                 {"query " + kHyou, "create " + kHyou, "query " + kHyou + "\\x",
                  "create " + kHyou + "\\x"}},
        TreeCase{"MultibyteNameAfterTwoBytes",
                 "ab" + kHyou + "\\",
                 {},
                 {},
                 1,
                 {"query ab" + kHyou, "create ab" + kHyou}},
        TreeCase{"EmptyPath", "", {}, {}, 0, {}},
        TreeCase{"TooLong", std::string(260, 'a'), {}, {}, 0, {}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// Folder names Windows would make under another name than the one typed.
TEST(DestinationNamesTest, TrailingBlanksAndFullStopsAreFound) {
  const struct {
    std::string path;
    bool changed;
  } cases[] = {
      {"sp ", true},          {"sp /in", true},       {"mix .", true},
      {"a.\\b", true},        {"C:\\out.\\", true},   {"\\\\srv\\share\\x \\", true},
      {"out", false},         {".\\out", false},      {"..\\out\\.", false},
      {"C:\\", false},        {"a\\\\b\\", false},    {"\\\\?\\Z:\\sp \\mix .", false},
      {kHyou + "\\x", false}, {"", false},
      // Taken as written, where a slash separates nothing.
      {"\\\\?\\Z:\\q/r", true}, {"\\\\?\\UNC\\srv/share\\x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasFolderNameWindowsChanges(c.path.c_str()), c.changed) << c.path;
}

}  // namespace
