// Counted archives unpacked as a user unpacks them.
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

// A literal, then a match of length 5 at distance 1: "ABABABABABAB".
const std::string kAbab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");

// Members built from kAbab are decoded and then cut, or padded with zeros, to the size given; the
// others come out as stored. The backslash in "dir\\sub.bin" is printed as it stands but makes a
// folder.
TEST_F(ArchiveCliTest, CountedUnpacksEveryMemberInDirectoryOrder) {
  RunResult run = Unpack(CountedArchiveOf({{"a.bin", kAbab, 12},
                                           {"stored.txt", "as it is", 0xFFFFFFFF},
                                           {"longer.bin", kAbab, 16},  // zeros after the data
                                           {"shorter.bin", kAbab, 5},  // cut to unpacked_size
                                           {"empty", "", 0},
                                           {"dir\\sub.bin", "in a folder", 3}}));
  // The printed size of a member is its stored length: 16 for kAbab, 8 for "as it is", 11 for "in
  // a folder".
  EXPECT_EQ(run.out,
            Lines(Head() + Member(Out("a.bin"), 16) + DecodedOk(12) + Member(Out("stored.txt"), 8) +
                  kStoredOk + Member(Out("longer.bin"), 16) + DecodedOk(16) +
                  Member(Out("shorter.bin"), 16) + DecodedOk(5) + Member(Out("empty"), 0) +
                  kStoredOk + Member(Out("dir\\sub.bin"), 11) + kStoredOk));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(OutTree(), Tree({"a.bin", "dir/", "dir/sub.bin", "empty", "longer.bin", "shorter.bin",
                             "stored.txt"}));
  EXPECT_EQ(OutFile("a.bin"), "ABABABABABAB");
  EXPECT_EQ(OutFile("stored.txt"), "as it is");
  EXPECT_EQ(OutFile("longer.bin"), "ABABABABABAB" + std::string(4, '\0'));
  EXPECT_EQ(OutFile("shorter.bin"), "ABABA");
  EXPECT_EQ(OutFile("empty"), "");
  EXPECT_EQ(OutFile("dir/sub.bin"), "in a folder");
}

TEST_F(ArchiveCliTest, CountedEntryCounts) {
  struct CountCase {
    int32_t count;
    std::string printed;
    int exit_code;
  };
  // Sizes are count * 36 + 16. For -59652324 that is -2147483664 + 16 = -2147483648, and 119304647
  // gives 4294967292 + 16 = 4294967308, past 4 GiB. Each case uses an 80-byte file.
  const CountCase cases[] = {
      {0, "", 0},
      {-1, NoMemory(-20), 1},  // -1 * 36 + 16
      {-2, NoMemory(-56), 1},
      {-59652324, NoMemory(-2147483647 - 1), 1},  // the lowest size that does not wrap
      // Below, the size wraps to one never asked for (16 for the lowest
      // count): the count itself is reported.
      {-59652325, BadEntryCount(-59652325), 1},
      {-2147483647 - 1, BadEntryCount(-2147483647 - 1), 1},
      {3, BadEntryCount(3), 1},                  // three entries do not fit the file
      {119304647, BadEntryCount(119304647), 1},  // its directory passes 4 GiB
      {2147483647, BadEntryCount(2147483647), 1},
  };
  for (const CountCase& c : cases) {
    // No case makes anything below out: each count is settled before any member is unpacked.
    RunResult run = Unpack(CountedArchive(c.count, {}, std::string(80, 'x')));
    EXPECT_EQ(run.out, Lines(Head() + c.printed)) << c.count;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.count;
    EXPECT_EQ(OutTree(), Tree()) << c.count;
  }
}

TEST_F(ArchiveCliTest, CountedFailedMembersAreReportedAndTheRunGoesOn) {
  std::vector<RawCountedEntry> entries = {
      {"first", 0, 4, 0},          {"outside", 0, 5000, 0},  // runs past the end of the file
      {"far", 0xFFFFFFF0, 4, 0},                             // starts past it
      {"..\\up", 0, 4, 0},         {"/rooted", 0, 4, 0},    {"C:\\drive", 0, 4, 0}, {"", 0, 4, 0},
      {"huge", 4, 16, 0x80000000},  // a Wp16 member of 2 GiB
      {"last", 0, 4, 0},
  };
  // Data begins after 16 bytes and 36 bytes per entry: with these nine entries, 16 + 324 = 340.
  uint32_t data_at = static_cast<uint32_t>(16 + 36 * entries.size());
  for (RawCountedEntry& entry : entries) {
    // Offsets are written relative to the data and moved here; 0xFFFFFFF0 is left as it is so that
    // this entry starts past the end of the file.
    if (entry.offset < 0xFFFFFFF0) entry.offset += data_at;
  }
  // The data is "good" followed by kAbab, so "first" and "last" read "good" at offset 0, and
  // "huge" reads kAbab at offset 4.
  RunResult run =
      Unpack(CountedArchive(static_cast<int32_t>(entries.size()), entries, "good" + kAbab));
  // Each failed member prints a dot after its line and then its reason, and the run goes on to the
  // next; only "first" and "last" are written, and the status is 1.
  EXPECT_EQ(run.out,
            Lines(Head() + Member(Out("first"), 4) + kStoredOk + Member(Out("outside"), 5000) +
                  "." + kReadFailed + Member(Out("far"), 4) + "." + kReadFailed +
                  Member(Out("..\\up"), 4) + "." + kBadName + Member(Out("/rooted"), 4) + "." +
                  kBadName + Member(Out("C:\\drive"), 4) + "." + kBadName + Member(Out(""), 4) +
                  "." + kBadName + Member(Out("huge"), 16) + "." + MemberNoMemory(0x80000000) +
                  Member(Out("last"), 4) + kStoredOk));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(OutTree(), Tree({"first", "last"}));
}

TEST_F(ArchiveCliTest, CountedNameFieldWithoutNulIsTakenWhole) {
  std::string name = "twenty-four-byte-name.bin";
  // The 25-character name is cut to 24, "twenty-four-byte-name.bi", so the field holds no NUL and
  // the whole field is taken as the name.
  name.resize(24);
  RunResult run = Unpack(CountedArchiveOf({{name, "x", 0}}));
  EXPECT_EQ(run.out, Lines(Head() + Member(Out(name), 1) + kStoredOk));
  EXPECT_EQ(OutTree(), Tree({name}));
}

TEST_F(ArchiveCliTest, CountedTheLaterDuplicateWins) {
  // Both entries write the same file; the second, decoded from kAbab, replaces what the first
  // wrote.
  RunResult run = Unpack(CountedArchiveOf({{"same", "first", 0}, {"same", kAbab, 12}}));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(OutFile("same"), "ABABABABABAB");
}

TEST_F(ArchiveCliTest, MembersLargerThanTheMemoryComeOut) {
  if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer needs the address space";
  // 96 MiB of output from each layout, in a process that may map half of
  // that: members pass through buffers of a fixed size.
  const uint32_t size = 96u << 20;
  RunLimits cap;
  cap.memory = 48u << 20;
  std::string abab = "ABABABABABAB";
  RunResult counted = Unpack(CountedArchiveOf({{"big", kAbab, size}, {"small", "s", 0}}), cap);
  EXPECT_EQ(counted.out, Lines(Head() + Member(Out("big"), 16) + DecodedOk(size) +
                               Member(Out("small"), 1) + kStoredOk));
  EXPECT_EQ(counted.exit_code, 0);
  std::string big = OutFile("big");
  EXPECT_EQ(big.size(), size);
  // Only the first 12 bytes hold the decoded pattern; every byte after them up to 96 MiB must be
  // zero.
  EXPECT_TRUE(big.substr(0, 12) == abab && big.find_first_not_of('\0', 12) == std::string::npos);

  std::string sszl = SszlStream(9, size, Hex("FF 41 42 43 44 45 46 47 48"));
  RunResult arcv = Unpack(ArcvArchiveOf({{"big_gds", sszl}}), cap);
  // The member stored as big_gds is printed and written as big.dds.
  EXPECT_EQ(arcv.out, Lines(Head() + Member(Out("big.dds"), 25) + DecodedOk(size)));
  EXPECT_EQ(arcv.exit_code, 0);
  big = OutFile("big.dds");
  EXPECT_EQ(big.size(), size);
  // As with the counted member, only the first 8 bytes carry data and the rest of the 96 MiB must
  // be zeros.
  EXPECT_TRUE(big.substr(0, 8) == "ABCDEFGH" &&
              big.find_first_not_of('\0', 8) == std::string::npos);
}

}  // namespace
