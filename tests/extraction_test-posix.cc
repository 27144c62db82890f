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

}  // namespace
