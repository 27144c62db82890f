// Extraction in this process, where a test can reach between its steps: an
// archive that can no longer be read in the middle of a large member, once
// windows of it were written beside its decoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "archive_builder.h"
#include "codec/wp16_encoder.h"
#include "test_support.h"
#include "tmpfs_mount-posix.h"

namespace {

struct Seen {
  std::vector<std::string> events;
  uint64_t most_written = 0;  // the largest progress told
  FILE* archive = nullptr;
  uint64_t cut_at = 0;  // the archive's size once the large member is asked for
};

std::string NameOf(const MemberPlan& plan) { return plan.path.text + plan.path.name_start; }

void Begin(void* context, const MemberPlan& plan) {
  static_cast<Seen*>(context)->events.push_back("begin " + NameOf(plan));
}
void Written(void* context, const MemberPlan& plan, bool) {
  static_cast<Seen*>(context)->events.push_back("written " + NameOf(plan));
}
void Placed(void* context, const MemberPlan& plan) {
  static_cast<Seen*>(context)->events.push_back("placed " + NameOf(plan));
}
void Failed(void* context, const MemberPlan& plan, MemberFate fate, bool after_written,
            const OutputFailure&) {
  static_cast<Seen*>(context)->events.push_back(
      "failed " + NameOf(plan) + (fate == MemberFate::kReadFailed ? " read" : " other") +
      (after_written ? " after" : ""));
}
void ArchiveError(void* context, const char*, int32_t) {
  static_cast<Seen*>(context)->events.push_back("archive error");
}
void Progress(void* context, const MemberPlan&, uint64_t done) {
  Seen* seen = static_cast<Seen*>(context);
  if (done > seen->most_written) seen->most_written = done;
}
// Asked before the member's bytes are read: the archive is cut there.
bool CutBeforeLarge(void* context, const MemberPlan& plan) {
  Seen* seen = static_cast<Seen*>(context);
  if (NameOf(plan) == "large") EXPECT_EQ(ftruncate(fileno(seen->archive), seen->cut_at), 0);
  return true;
}

TEST(ExtractionTest, AnArchiveUnreadableInTheMiddleOfALargeMemberFailsItAfterWindowsWereWritten) {
  // 8 MiB, coded to some MiB; the archive cut 1 MiB into its stored bytes,
  // past more than a window's worth of decoded bytes.
  std::string data = WordSoup(8u << 20, 21);
  std::vector<uint8_t> coded(Wp16EncodeBound(data.size()));
  uint64_t coded_size = EncodeWp16(reinterpret_cast<const uint8_t*>(data.data()),
                                   static_cast<uint32_t>(data.size()), coded.data(), 1);
  std::string stored(reinterpret_cast<const char*>(coded.data()), coded_size);
  ASSERT_GT(stored.size(), 2u << 20);
  std::string archive = CountedArchiveOf(
      {{"first", "small", 0}, {"large", stored, static_cast<uint32_t>(data.size())}});

  std::string folder = MakeTempFolder();
  std::string path = Join(folder, "pack.bin");
  ASSERT_TRUE(WriteBytes(path, archive));
  std::string out = Join(folder, "out") + "/";
  ASSERT_TRUE(MakeFolder(out));
  Seen seen;
  seen.archive = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(seen.archive, nullptr);
  seen.cut_at = archive.size() - stored.size() + (1u << 20);
  uint64_t size = 0;
  Recognition recognition;
  ASSERT_TRUE(RecognizeArchiveFile(seen.archive, &size, &recognition));

  ExtractionReport report = {Begin, Written, Placed, Failed, ArchiveError, &seen};
  report.progress = Progress;
  ExtractionChoices choices;
  choices.wanted = CutBeforeLarge;
  choices.context = &seen;
  EXPECT_FALSE(ExtractArchive(seen.archive, recognition, out.c_str(), report, choices));
  std::fclose(seen.archive);

  EXPECT_EQ(seen.events, std::vector<std::string>({"begin first", "written first", "placed first",
                                                   "begin large", "failed large read"}));
  // Some windows were written before the read failed ...
  EXPECT_GE(seen.most_written, 1u << 20);
  // ... and nothing of the member is left.
  EXPECT_EQ(ListTree(out), std::vector<std::string>({"first"}));
  RemoveTree(folder);
}

// A write that fails while windows are in the writer's hands, seen by the
// main thread either as it gives a window or as it writes the member's
// rest: the bytes written before it are told either way (the window writer
// runs at its own pace, so which one sees it varies from run to run).
TEST(ExtractionTest, WhatWindowsWroteBeforeAFailedWriteIsTold) {
  // Two windows and a rest of 100 bytes, into a file system of 2 MiB with
  // room for the first window but not the second.
  std::string data = WordSoup((2u << 20) + 100, 5);
  std::vector<uint8_t> coded(Wp16EncodeBound(data.size()));
  uint64_t coded_size = EncodeWp16(reinterpret_cast<const uint8_t*>(data.data()),
                                   static_cast<uint32_t>(data.size()), coded.data(), 1);
  std::string stored(reinterpret_cast<const char*>(coded.data()), coded_size);
  std::string archive =
      CountedArchiveOf({{"large", stored, static_cast<uint32_t>(data.size())}});
  std::string folder = MakeTempFolder();
  std::string path = Join(folder, "pack.bin");
  ASSERT_TRUE(WriteBytes(path, archive));
  std::string out = Join(folder, "out");
  ASSERT_TRUE(MakeFolder(out));
  {
    // Unmounted at the end of this block, before the folder is removed
    // (a mount point cannot be).
    TmpfsMount tmpfs(out, "size=2m");
    if (!tmpfs.mounted) {
      RemoveTree(folder);
      GTEST_SKIP() << "no tmpfs mount here (not root)";
    }
    ASSERT_TRUE(WriteBytes(Join(out, "filler"), std::string(512u << 10, 'f')));
    for (int run = 0; run < 20; ++run) {
      Seen seen;
      FILE* file = std::fopen(path.c_str(), "rb");
      ASSERT_NE(file, nullptr);
      uint64_t size = 0;
      Recognition recognition;
      ASSERT_TRUE(RecognizeArchiveFile(file, &size, &recognition));
      ExtractionReport report = {Begin, Written, Placed, Failed, ArchiveError, &seen};
      report.progress = Progress;
      ExtractionChoices choices;
      EXPECT_FALSE(ExtractArchive(file, recognition, (out + "/").c_str(), report, choices));
      std::fclose(file);
      EXPECT_EQ(seen.events, std::vector<std::string>(
                                 {"begin large", "written large", "failed large other after"}));
      // The first window: a MiB, and the few bytes its last step went past.
      EXPECT_GE(seen.most_written, 1u << 20) << "run " << run;
      EXPECT_LT(seen.most_written, (1u << 20) + 4096) << "run " << run;
      EXPECT_EQ(ListTree(out), std::vector<std::string>({"filler"}));
    }
  }
  RemoveTree(folder);
}

}  // namespace
