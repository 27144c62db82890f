// The member output services of the Linux platform layer, where a folder
// held open keeps a member inside it whatever happens to the names above.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/member_output.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

class OutputFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder();
    dest_ = Join(root_, "dest");
    outside_ = Join(root_, "outside");
    ASSERT_TRUE(MakeFolder(dest_));
    ASSERT_TRUE(MakeFolder(outside_));
  }
  void TearDown() override { RemoveTree(root_); }
  std::string root_, dest_, outside_;
};

TEST_F(OutputFolderTest, ALinkSwappedInAfterAFolderWasOpenedRedirectsNothing) {
  OutputFolder dest, sub;
  ASSERT_TRUE(OpenDestinationFolder((dest_ + "/").c_str(), &dest));
  ASSERT_EQ(OpenMemberFolder(dest, "sub", &sub), FolderStep::kMade);
  // Another user moves the folder away and leaves a link in its place.
  ASSERT_EQ(rename(Join(dest_, "sub").c_str(), Join(dest_, "moved").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), Join(dest_, "sub").c_str()), 0);
  bool taken = true;
  FILE* file = CreateTemporaryFile(sub, "~kb0001.tmp", &taken);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(taken);
  ASSERT_EQ(std::fwrite("member", 1, 6, file), 6u);
  ASSERT_EQ(std::fclose(file), 0);
  ASSERT_EQ(MoveTemporaryFile(sub, "~kb0001.tmp", "member", true), Moved::kMoved);
  KeepMadeFolders();
  EXPECT_EQ(ListTree(outside_), Tree());
  EXPECT_EQ(ReadBytes(Join(Join(dest_, "moved"), "member")), "member");
  // Walked again, the link is refused.
  OutputFolder again;
  EXPECT_EQ(OpenMemberFolder(dest, "sub", &again), FolderStep::kLink);
  CloseOutputFolder(&sub);
  CloseOutputFolder(&dest);
}

TEST_F(OutputFolderTest, ATemporaryNameThatIsALinkIsTaken) {
  // A dangling link under the temporary name: never followed to make a file.
  ASSERT_EQ(symlink(Join(outside_, "made").c_str(), Join(dest_, "~kb0002.tmp").c_str()), 0);
  OutputFolder dest;
  ASSERT_TRUE(OpenDestinationFolder(dest_.c_str(), &dest));
  bool taken = false;
  EXPECT_EQ(CreateTemporaryFile(dest, "~kb0002.tmp", &taken), nullptr);
  EXPECT_TRUE(taken);
  EXPECT_EQ(ListTree(outside_), Tree());
  CloseOutputFolder(&dest);
}

TEST_F(OutputFolderTest, FoldersThatAreNoFoldersFail) {
  ASSERT_TRUE(WriteBytes(Join(dest_, "file"), "x"));
  OutputFolder dest, child;
  ASSERT_TRUE(OpenDestinationFolder(dest_.c_str(), &dest));
  EXPECT_EQ(OpenMemberFolder(dest, "file", &child), FolderStep::kFailed);
  EXPECT_FALSE(OpenDestinationFolder(Join(dest_, "file").c_str(), &child));
  EXPECT_FALSE(OpenDestinationFolder(Join(dest_, "absent").c_str(), &child));
  CloseOutputFolder(&dest);
}

}  // namespace
