// TestMember against an archive's members in order, as kobrex-list --test
// walks them: what each member's output meets in the tree, and what its
// data gives the sink next to what its coded data made.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/member_test.h"
#include "archive_builder.h"
#include "test_support.h"

namespace {

// A Wp16 stream that decodes to "ABABABABABAB".
const std::string kWp16Abab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");

struct Outcome {
  MemberTest test;
  std::string bytes;  // what reached the sink
};

struct Walk {
  OutputTree tree;
  std::vector<Outcome> members;
};

bool Collect(void* context, const uint8_t* bytes, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

bool TestEach(void* context, const MemberPlan& plan, MemberBytes* bytes) {
  Walk* walk = static_cast<Walk*>(context);
  Outcome outcome;
  ByteSink sink = {Collect, &outcome.bytes};
  outcome.test = TestMember(&walk->tree, plan, bytes, &sink);
  walk->members.push_back(outcome);
  return true;
}

void IgnoreError(void*, const char*, int32_t) {}

struct Expected {
  const char* name;
  MemberFate fate;
  uint64_t produced;
  bool coded_left;
  std::string bytes;
};

TEST(MemberTestTest, EachMemberMeetsTheOutputOfThoseBefore) {
  const std::vector<Member> members = {
      {"a", "1", 0},
      {"a\\b", "2", 0},           // a file stands where its folder goes
      {"c\\d", "3", 0},
      {"c", kWp16Abab, 8},        // decoded, but a folder stands where it goes
      {"c\\e", "4", 0},           // c is still a folder
      {"short.bin", kWp16Abab, 16},
      {"long.bin", kWp16Abab, 5},
      {"..\\up", "5", 0},         // refused by its plan: left alone
      {"up", "6", 0},
  };
  const std::vector<Expected> expected = {
      {"a", MemberFate::kUnpack, 1, false, "1"},
      {"a\\b", MemberFate::kOpenFailed, 0, false, ""},
      {"c\\d", MemberFate::kUnpack, 1, false, "3"},
      {"c", MemberFate::kWriteFailed, 12, true, "ABABABAB"},
      {"c\\e", MemberFate::kUnpack, 1, false, "4"},
      // The sink gets the declared size, zeros after the 12 bytes decoded.
      {"short.bin", MemberFate::kUnpack, 12, false, "ABABABABABAB" + std::string(4, '\0')},
      {"long.bin", MemberFate::kUnpack, 12, true, "ABABA"},
      {"..\\up", MemberFate::kBadName, 0, false, ""},
      {"up", MemberFate::kUnpack, 1, false, "6"},
  };
  std::string folder = MakeTempFolder();
  std::string path = Join(folder, "pack.bin");
  ASSERT_TRUE(WriteBytes(path, CountedArchiveOf(members)));
  FILE* file = OpenFile(path, "rb");
  ASSERT_NE(file, nullptr);
  uint64_t size = 0;
  Recognition recognition;
  ASSERT_TRUE(RecognizeArchiveFile(file, &size, &recognition));
  Walk walk;
  MemberAction action = {TestEach, IgnoreError, &walk};
  EXPECT_TRUE(WalkArchive(file, recognition, "", action));
  std::fclose(file);
  RemoveTree(folder);
  ASSERT_EQ(walk.members.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].name);
    const Outcome& got = walk.members[k];
    EXPECT_EQ(static_cast<int>(got.test.fate), static_cast<int>(expected[k].fate));
    EXPECT_EQ(got.test.produced, expected[k].produced);
    EXPECT_EQ(got.test.coded_left, expected[k].coded_left);
    EXPECT_EQ(got.bytes, expected[k].bytes);
  }
}

}  // namespace
