// The C interface as a program that links libkobrex uses it: the walk, the
// streaming reader against the files extraction writes, extraction's
// outcomes, packing's problems, and handles used from several threads.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "kobrex.h"
#include "test_support.h"

namespace {

struct Outcome {
  size_t index;
  kobrex_outcome outcome;
  std::string problem;
};

void KeepOutcome(void* context, size_t index, kobrex_outcome outcome, const char* problem) {
  static_cast<std::vector<Outcome>*>(context)->push_back(
      {index, outcome, problem != nullptr ? problem : ""});
}

// Every decoded byte of member `index`, read `chunk` bytes at a time.
std::string ReadAll(kobrex_archive* archive, size_t index, size_t chunk, kobrex_status* status) {
  kobrex_reader* reader = nullptr;
  *status = kobrex_reader_open(archive, index, &reader);
  if (*status != KOBREX_OK) return "";
  std::string data;
  std::vector<char> buffer(chunk);
  for (;;) {
    size_t got = 0;
    *status = kobrex_reader_read(reader, buffer.data(), chunk, &got);
    if (*status != KOBREX_OK || got == 0) break;
    data.append(buffer.data(), got);
  }
  kobrex_reader_close(reader);
  return data;
}

class ApiTest : public testing::Test {
 protected:
  void SetUp() override { work_ = MakeTempFolder(); }
  void TearDown() override { RemoveTree(work_); }
  std::string In(const std::string& name) const { return Join(work_, name); }

  // Packs `files` (name, bytes) with the library into `archive`.
  void Pack(const std::vector<std::pair<std::string, std::string>>& files,
            kobrex_layout layout, const std::string& archive) {
    std::string folder = In("files");
    ASSERT_TRUE(MakeFolder(folder));
    for (const auto& file : files) {
      size_t slash = file.first.find('/');
      if (slash != std::string::npos) MakeFolder(Join(folder, file.first.substr(0, slash)));
      ASSERT_TRUE(WriteBytes(Join(folder, file.first), file.second));
    }
    // A folder given packs what it holds, its own name left out.
    std::vector<const char*> names = {folder.c_str()};
    ASSERT_EQ(kobrex_pack(archive.c_str(), names.data(), names.size(), layout, nullptr), KOBREX_OK)
        << kobrex_last_error();
    RemoveTree(folder);
  }

  std::string work_;
};

// The reader hands out exactly the bytes extraction writes, in any chunks:
// members that take many decoder steps, small and empty ones, stored ones,
// both layouts.
TEST_F(ApiTest, ReadingInAnyChunksGivesTheBytesExtractionWrites) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big.txt", Prose(1500000, 1)},
      {"docs/small.txt", Prose(3000, 2)},
      {"empty.txt", ""},
      {"one.txt", "x"},
  };
  for (kobrex_layout layout : {KOBREX_LAYOUT_ARCV, KOBREX_LAYOUT_COUNTED}) {
    SCOPED_TRACE(layout == KOBREX_LAYOUT_ARCV ? "arcv" : "counted");
    std::string path = In(layout == KOBREX_LAYOUT_ARCV ? "pack.arcv" : "pack.bin");
    Pack(files, layout, path);
    kobrex_archive* archive = nullptr;
    ASSERT_EQ(kobrex_open(path.c_str(), &archive), KOBREX_OK) << kobrex_last_error();
    EXPECT_EQ(kobrex_archive_layout(archive), layout);
    ASSERT_EQ(kobrex_member_count(archive), files.size());
    std::vector<Outcome> outcomes;
    ASSERT_EQ(kobrex_extract(archive, In("out").c_str(), nullptr, 0, 0, KeepOutcome, &outcomes),
              KOBREX_OK)
        << kobrex_last_error();
    ASSERT_EQ(outcomes.size(), files.size());
    for (size_t index = 0; index < files.size(); ++index) {
      kobrex_member member;
      ASSERT_EQ(kobrex_member_at(archive, index, &member), KOBREX_OK);
      EXPECT_EQ(outcomes[index].outcome, KOBREX_OUTCOME_WRITTEN);
      std::string written = ReadBytes(Join(In("out"), member.name));
      EXPECT_EQ(written.size(), member.size);
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{1} << 20,
                           size_t{3} << 20}) {
        if (chunk == 1 && member.size > 100000) continue;  // byte by byte: small members only
        kobrex_status status;
        std::string read = ReadAll(archive, index, chunk, &status);
        EXPECT_EQ(status, KOBREX_OK) << kobrex_last_error();
        EXPECT_TRUE(read == written) << member.name << " in chunks of " << chunk << ": "
                                     << read.size() << " bytes read, " << written.size()
                                     << " written";
      }
    }
    kobrex_close(archive);
    RemoveTree(In("out"));
  }
}

// A seek anywhere reads what lies there: forwards, backwards into what
// checkpoints cover, across their boundaries, into the zeros after coded
// data that ends early, and past the end; both codecs and a stored member.
TEST_F(ApiTest, ASeekAnywhereReadsWhatIsThere) {
  const std::string big = Prose(5u << 20, 6);
  std::vector<std::string> archives;
  for (kobrex_layout layout : {KOBREX_LAYOUT_ARCV, KOBREX_LAYOUT_COUNTED}) {
    std::string path = In(layout == KOBREX_LAYOUT_ARCV ? "big.arcv" : "big.bin");
    Pack({{"big.txt", big}}, layout, path);
    archives.push_back(path);
  }
  // A stored member, and coded data that makes 12 of the 16 bytes declared.
  const std::string abab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");
  ASSERT_TRUE(WriteBytes(In("small.bin"), CountedArchiveOf({{"stored.txt", big.substr(0, 300000),
                                                            0xFFFFFFFF},
                                                           {"longer.bin", abab, 16}})));
  archives.push_back(In("small.bin"));
  for (const std::string& path : archives) {
    kobrex_archive* archive = nullptr;
    ASSERT_EQ(kobrex_open(path.c_str(), &archive), KOBREX_OK) << kobrex_last_error();
    for (size_t index = 0; index < kobrex_member_count(archive); ++index) {
      kobrex_status status;
      const std::string whole = ReadAll(archive, index, 1u << 20, &status);
      ASSERT_EQ(status, KOBREX_OK);
      const uint64_t size = whole.size();
      SCOPED_TRACE(path + " member " + std::to_string(index));
      kobrex_reader* reader = nullptr;
      ASSERT_EQ(kobrex_reader_open(archive, index, &reader), KOBREX_OK);
      // Read through once first: the checkpoints are then all there.
      std::vector<uint64_t> offsets = {size, 0, size / 2, 1, size - 1};
      for (uint64_t mib = 1; mib <= size >> 20; ++mib) {
        offsets.push_back((mib << 20) - 1);
        offsets.push_back(mib << 20);
        offsets.push_back((mib << 20) + 4097);
      }
      unsigned state = 7;
      for (int k = 0; k < 40; ++k) {
        state = state * 1103515245u + 12345u;
        offsets.push_back(state % (size + 10));
      }
      offsets.push_back(size + 1000);
      for (uint64_t offset : offsets) {
        ASSERT_EQ(kobrex_reader_seek(reader, offset), KOBREX_OK) << kobrex_last_error();
        char chunk[10000];
        size_t got = 0;
        ASSERT_EQ(kobrex_reader_read(reader, chunk, sizeof chunk, &got), KOBREX_OK);
        std::string want = offset < size ? whole.substr(offset, sizeof chunk) : "";
        EXPECT_TRUE(std::string(chunk, got) == want) << "at " << offset << ": " << got
                                                     << " bytes, " << want.size() << " wanted";
      }
      kobrex_reader_close(reader);
    }
    kobrex_close(archive);
  }
}

// Each member as kobrex decides it: names rewritten and joined with '/',
// stored names as their bytes, the codec, and refusals with their reason,
// the good members still readable beside the bad ones.
TEST_F(ApiTest, TheWalkTellsEachMembersDecisionAndTheBadOnesFailAlone) {
  // A literal, then a match of length 5 at distance 1: "ABABABABABAB".
  const std::string abab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");
  std::string data = abab + "as it is" + abab;
  uint32_t past = 1u << 20;
  std::string counted = CountedArchive(
      5,
      {{"dir\\a.bin", 196, 16, 12},
       {"stored.txt", 212, 8, 0xFFFFFFFF},
       {"..\\evil", 196, 16, 12},
       {"outside.bin", past, 16, 12},
       {"longer.bin", 220, 16, 16}},  // the coded data makes 12: zeros follow
      data);
  ASSERT_TRUE(WriteBytes(In("damaged.bin"), counted));
  kobrex_archive* archive = nullptr;
  ASSERT_EQ(kobrex_open(In("damaged.bin").c_str(), &archive), KOBREX_OK) << kobrex_last_error();
  ASSERT_EQ(kobrex_member_count(archive), 5u);
  EXPECT_EQ(kobrex_archive_problem(archive), nullptr);
  struct Expected {
    const char* name;
    kobrex_codec codec;
    uint32_t size;
    kobrex_fate fate;
    std::string data;
  };
  const Expected expected[] = {
      {"dir/a.bin", KOBREX_CODEC_WP16, 12, KOBREX_FATE_OK, "ABABABABABAB"},
      {"stored.txt", KOBREX_CODEC_STORED, 8, KOBREX_FATE_OK, "as it is"},
      {"../evil", KOBREX_CODEC_UNKNOWN, 0, KOBREX_FATE_BAD_NAME, ""},
      {"outside.bin", KOBREX_CODEC_UNKNOWN, 0, KOBREX_FATE_READ_FAILED, ""},
      {"longer.bin", KOBREX_CODEC_WP16, 16, KOBREX_FATE_OK, "ABABABABABAB" + std::string(4, '\0')},
  };
  for (size_t index = 0; index < 5; ++index) {
    const Expected& want = expected[index];
    SCOPED_TRACE(want.name);
    kobrex_member member;
    ASSERT_EQ(kobrex_member_at(archive, index, &member), KOBREX_OK);
    EXPECT_STREQ(member.name, want.name);
    EXPECT_EQ(member.codec, want.codec);
    EXPECT_EQ(member.size, want.size);
    EXPECT_EQ(member.fate, want.fate);
    EXPECT_EQ(member.problem == nullptr, want.fate == KOBREX_FATE_OK);
    kobrex_status status;
    std::string read = ReadAll(archive, index, 5, &status);
    if (want.fate == KOBREX_FATE_OK) {
      EXPECT_EQ(status, KOBREX_OK) << kobrex_last_error();
      EXPECT_EQ(read, want.data);
    } else {
      EXPECT_EQ(status, KOBREX_E_MEMBER);
      EXPECT_NE(std::string(kobrex_last_error()).find(member.problem), std::string::npos);
    }
  }
  kobrex_member stored;
  ASSERT_EQ(kobrex_member_at(archive, 0, &stored), KOBREX_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.stored_name),
                        stored.stored_name_size),
            "dir\\a.bin");
  size_t found = 99;
  EXPECT_EQ(kobrex_find(archive, "stored.txt", &found), KOBREX_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(kobrex_find(archive, "nothing.txt", &found), KOBREX_E_NOT_FOUND);

  // Extraction writes the good members and tells why the others failed.
  std::vector<Outcome> outcomes;
  EXPECT_EQ(kobrex_extract(archive, In("out").c_str(), nullptr, 0, 0, KeepOutcome, &outcomes),
            KOBREX_E_MEMBER);
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(outcomes[2].outcome, KOBREX_OUTCOME_FAILED);
  EXPECT_NE(outcomes[2].problem.find("leaves the destination"), std::string::npos);
  EXPECT_EQ(outcomes[3].outcome, KOBREX_OUTCOME_FAILED);
  EXPECT_EQ(outcomes[4].outcome, KOBREX_OUTCOME_WRITTEN);
  EXPECT_EQ(ListTree(In("out")),
            std::vector<std::string>({"dir/", "dir/a.bin", "longer.bin", "stored.txt"}));
  EXPECT_EQ(ListTree(work_), std::vector<std::string>({"damaged.bin", "out/", "out/dir/",
                                                       "out/dir/a.bin", "out/longer.bin",
                                                       "out/stored.txt"}));
  kobrex_close(archive);
}

// Files the library cannot take, each with its own status and words.
TEST_F(ApiTest, WhatCannotBeOpenedSaysWhy) {
  ASSERT_TRUE(WriteBytes(In("text.txt"), "no archive at all, only some words of text"));
  std::string cut = ArcvArchiveOf({{"a_gds", SszlStream(4, 4, "abcd")}});
  ASSERT_TRUE(WriteBytes(In("cut.arcv"), cut.substr(0, cut.size() - 1)));
  struct Case {
    const char* file;
    kobrex_status status;
    const char* words;
  } cases[] = {
      {"missing.arcv", KOBREX_E_OPEN, "missing.arcv: "},
      {"text.txt", KOBREX_E_LAYOUT, "not an archive of a known layout"},
      {"cut.arcv", KOBREX_E_LAYOUT, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    kobrex_archive* archive = reinterpret_cast<kobrex_archive*>(1);
    EXPECT_EQ(kobrex_open(In(c.file).c_str(), &archive), c.status);
    EXPECT_EQ(archive, nullptr);
    EXPECT_NE(std::string(kobrex_last_error()).find(c.words), std::string::npos)
        << kobrex_last_error();
  }
  // A directory that says more entries than the archive holds: opened,
  // with kobrex's error, and no member.
  ASSERT_TRUE(WriteBytes(In("count.arcv"), ArcvArchive(9, {}, "")));
  kobrex_archive* archive = nullptr;
  ASSERT_EQ(kobrex_open(In("count.arcv").c_str(), &archive), KOBREX_OK);
  EXPECT_EQ(kobrex_member_count(archive), 0u);
  ASSERT_NE(kobrex_archive_problem(archive), nullptr);
  EXPECT_EQ(std::string(kobrex_archive_problem(archive)), "its entry count (9) does not fit the archive");
  kobrex_close(archive);
  EXPECT_EQ(std::string(kobrex_last_error()), "") << "a call that succeeds clears it";
}

// Chosen members, and what stands in the destination kept or failed.
TEST_F(ApiTest, ExtractionTakesChosenMembersAndKeepsOrFailsWhatStandsInTheWay) {
  Pack({{"a.txt", "first"}, {"b.txt", "second"}, {"c/d.txt", "third"}}, KOBREX_LAYOUT_ARCV,
       In("pack.arcv"));
  kobrex_archive* archive = nullptr;
  ASSERT_EQ(kobrex_open(In("pack.arcv").c_str(), &archive), KOBREX_OK);
  ASSERT_TRUE(MakeFolder(In("out")));
  ASSERT_TRUE(WriteBytes(Join(In("out"), "a.txt"), "mine"));
  ASSERT_TRUE(WriteBytes(Join(In("out"), "c"), "a file where a folder goes"));
  size_t chosen[] = {0, 2};
  std::vector<Outcome> outcomes;
  EXPECT_EQ(kobrex_extract(archive, In("out").c_str(), chosen, 2, KOBREX_KEEP_EXISTING,
                           KeepOutcome, &outcomes),
            KOBREX_E_MEMBER);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].index, 0u);
  EXPECT_EQ(outcomes[0].outcome, KOBREX_OUTCOME_KEPT);
  EXPECT_EQ(outcomes[1].index, 2u);
  EXPECT_EQ(outcomes[1].outcome, KOBREX_OUTCOME_FAILED);
  EXPECT_NE(outcomes[1].problem.find("cannot be made"), std::string::npos) << outcomes[1].problem;
  EXPECT_EQ(ReadBytes(Join(In("out"), "a.txt")), "mine");
  EXPECT_FALSE(IsFile(Join(In("out"), "b.txt")));
  // Replaced without the flag.
  outcomes.clear();
  EXPECT_EQ(kobrex_extract(archive, In("out").c_str(), chosen, 1, 0, KeepOutcome, &outcomes),
            KOBREX_OK);
  EXPECT_EQ(ReadBytes(Join(In("out"), "a.txt")), "first");
  size_t wrong = 3;
  EXPECT_EQ(kobrex_extract(archive, In("out").c_str(), &wrong, 1, 0, nullptr, nullptr),
            KOBREX_E_ARGUMENT);
  // A destination below a file cannot be made.
  EXPECT_EQ(kobrex_extract(archive, Join(Join(In("out"), "c"), "x").c_str(), nullptr, 0, 0,
                           nullptr, nullptr),
            KOBREX_E_WRITE);
  EXPECT_NE(std::string(kobrex_last_error()).find("cannot make the folder"), std::string::npos);
  kobrex_close(archive);
}

// Packing finds every problem before writing anything; a rebuild takes
// the changed files.
TEST_F(ApiTest, PackingListsEveryProblemAndRebuildingTakesTheChanges) {
  std::string one = In("missing-one");
  std::string two = In("missing-two");
  const char* inputs[] = {one.c_str(), two.c_str()};
  EXPECT_EQ(kobrex_pack(In("new.arcv").c_str(), inputs, 2, KOBREX_LAYOUT_ARCV, nullptr),
            KOBREX_E_PACK);
  std::string error = kobrex_last_error();
  EXPECT_NE(error.find("missing-one"), std::string::npos) << error;
  EXPECT_NE(error.find("missing-two"), std::string::npos) << error;
  EXPECT_EQ(error.find("kobrex-pack: "), std::string::npos) << error;
  EXPECT_FALSE(IsFile(In("new.arcv")));
  EXPECT_EQ(kobrex_pack("-", inputs, 2, KOBREX_LAYOUT_ARCV, nullptr), KOBREX_E_ARGUMENT);

  Pack({{"a.txt", Prose(5000, 3)}, {"b.txt", "unchanged"}}, KOBREX_LAYOUT_COUNTED,
       In("orig.bin"));
  // No overwrite without force.
  const char* again[] = {nullptr};
  std::string a = In("a.txt");
  ASSERT_TRUE(WriteBytes(a, "x"));
  again[0] = a.c_str();
  EXPECT_EQ(kobrex_pack(In("orig.bin").c_str(), again, 1, KOBREX_LAYOUT_COUNTED, nullptr),
            KOBREX_E_PACK);
  kobrex_archive* archive = nullptr;
  ASSERT_EQ(kobrex_open(In("orig.bin").c_str(), &archive), KOBREX_OK);
  ASSERT_EQ(kobrex_extract(archive, In("edit").c_str(), nullptr, 0, 0, nullptr, nullptr),
            KOBREX_OK);
  kobrex_close(archive);
  ASSERT_TRUE(WriteBytes(Join(In("edit"), "a.txt"), "translated"));
  ASSERT_EQ(kobrex_rebuild(In("orig.bin").c_str(), In("edit").c_str(), In("new.bin").c_str(),
                           nullptr),
            KOBREX_OK)
      << kobrex_last_error();
  ASSERT_EQ(kobrex_open(In("new.bin").c_str(), &archive), KOBREX_OK);
  kobrex_status status;
  EXPECT_EQ(ReadAll(archive, 0, 100, &status), "translated");
  EXPECT_EQ(ReadAll(archive, 1, 100, &status), "unchanged");
  kobrex_close(archive);
}

// Separate handles on separate threads, some on the same archive, read and
// extract at once: each gets its own bytes.
TEST_F(ApiTest, HandlesOnSeparateThreadsAreIndependent) {
  const std::string big = Prose(700000, 4);
  Pack({{"big.txt", big}, {"small.txt", Prose(20000, 5)}}, KOBREX_LAYOUT_ARCV, In("pack.arcv"));
  // Two readers of one member on one archive, read in turns.
  kobrex_archive* shared = nullptr;
  ASSERT_EQ(kobrex_open(In("pack.arcv").c_str(), &shared), KOBREX_OK);
  kobrex_reader* readers[2] = {nullptr, nullptr};
  ASSERT_EQ(kobrex_reader_open(shared, 0, &readers[0]), KOBREX_OK);
  ASSERT_EQ(kobrex_reader_open(shared, 0, &readers[1]), KOBREX_OK);
  std::string halves[2];
  for (bool more = true; more;) {
    more = false;
    for (int r = 0; r < 2; ++r) {
      char chunk[3000];
      size_t got = 0;
      ASSERT_EQ(kobrex_reader_read(readers[r], chunk, r == 0 ? 1000 : 3000, &got), KOBREX_OK);
      halves[r].append(chunk, got);
      more = more || got > 0;
    }
  }
  kobrex_reader_close(readers[0]);
  kobrex_reader_close(readers[1]);
  kobrex_close(shared);
  EXPECT_TRUE(halves[0] == big && halves[1] == big);

  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([this, t, &results] {
      kobrex_archive* archive = nullptr;
      if (kobrex_open(In("pack.arcv").c_str(), &archive) != KOBREX_OK) return;
      kobrex_status status;
      if (t % 2 == 0) {
        results[t] = ReadAll(archive, 0, 1000 + 999 * t, &status);
      } else {
        std::string out = In("out" + std::to_string(t));
        if (kobrex_extract(archive, out.c_str(), nullptr, 0, 0, nullptr, nullptr) == KOBREX_OK) {
          results[t] = ReadBytes(Join(out, "big.txt"));
        }
      }
      kobrex_close(archive);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < results.size(); ++t) EXPECT_TRUE(results[t] == big) << "thread " << t;
}

// Paths are UTF-8 on every system: on Windows, whatever its code page, the
// file made is the one named, and a member's name comes back in UTF-8.
TEST_F(ApiTest, PathsAndNamesAreUtf8OnEverySystem) {
  const std::string utf8 = "\xe8\xa1\xa8\xe7\xa4\xba";  // 表示
#ifdef _WIN32
  const std::string native = "\x95\x5c\x8e\xa6";  // the tests' own paths: code page 932
#else
  const std::string native = utf8;
#endif
  Pack({{"a.txt", "in a Japanese folder"}}, KOBREX_LAYOUT_COUNTED, In(utf8 + ".bin"));
  EXPECT_TRUE(IsFile(In(native + ".bin")));
  kobrex_archive* archive = nullptr;
  ASSERT_EQ(kobrex_open(In(utf8 + ".bin").c_str(), &archive), KOBREX_OK) << kobrex_last_error();
  ASSERT_EQ(kobrex_extract(archive, In(utf8).c_str(), nullptr, 0, 0, nullptr, nullptr), KOBREX_OK)
      << kobrex_last_error();
  EXPECT_EQ(ReadBytes(Join(In(native), "a.txt")), "in a Japanese folder");
  kobrex_close(archive);
  // A member named in code page 932 comes back as its characters.
  ASSERT_TRUE(WriteBytes(In("names.bin"), CountedArchiveOf({{"\x95\x5c\x8e\xa6.txt", "x", 0xFFFFFFFF}})));
  ASSERT_EQ(kobrex_open(In("names.bin").c_str(), &archive), KOBREX_OK);
  kobrex_member member;
  ASSERT_EQ(kobrex_member_at(archive, 0, &member), KOBREX_OK);
  EXPECT_EQ(std::string(member.name), utf8 + ".txt");
  kobrex_close(archive);
}

// A reader reads the file the archive was opened from: not another one its
// relative path names after the working directory changed, nor one moved
// over its path; and it may outlive the archive's handle.
TEST_F(ApiTest, AReaderReadsTheFileTheArchiveWasOpenedFrom) {
  const std::string first = Prose(300000, 7);
  std::string second = first;
  second[1000] ^= 1;
  Pack({{"a.txt", first}}, KOBREX_LAYOUT_ARCV, In("a.arcv"));
  ASSERT_TRUE(MakeFolder(In("other")));
  Pack({{"a.txt", second}}, KOBREX_LAYOUT_ARCV, Join(In("other"), "a.arcv"));
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(work_.c_str()), 0);
  kobrex_archive* archive = nullptr;
  ASSERT_EQ(kobrex_open("a.arcv", &archive), KOBREX_OK) << kobrex_last_error();
  ASSERT_EQ(chdir("other"), 0);
  kobrex_status status;
  std::string read = ReadAll(archive, 0, 65536, &status);
  kobrex_reader* reader = nullptr;
  ASSERT_EQ(kobrex_reader_open(archive, 0, &reader), KOBREX_OK);
  EXPECT_EQ(chdir(before), 0);
  std::free(before);
  EXPECT_EQ(status, KOBREX_OK) << kobrex_last_error();
  EXPECT_TRUE(read == first);
  kobrex_close(archive);
  std::string late(first.size(), '\0');
  size_t got = 0;
  EXPECT_EQ(kobrex_reader_read(reader, &late[0], late.size(), &got), KOBREX_OK);
  EXPECT_TRUE(late == first) << "read after the archive was closed";
  kobrex_reader_close(reader);
}

#ifndef _WIN32
// A directory that promises millions of members in a sparse file of a few
// KiB: the walk runs out of memory, and the caller is told so (it once
// ended the caller's process from a failed allocation inside the library).
TEST_F(ApiTest, ADirectoryTooLargeForMemoryIsAnErrorNotTheCallersEnd) {
  if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "the sanitizer needs more address space";
  const uint32_t count = 3000000;
  const uint64_t size = 16 + 36ull * count + 16;
  std::string path = In("sparse.bin");
  ASSERT_TRUE(WriteBytes(path, Le32(count) + Le32(static_cast<uint32_t>(size)) + Le32(0) + Le32(0)));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Room for the directory (108 MB) beside what the process holds
    // already, not for a record of every member too.
    std::ifstream status_file("/proc/self/status");
    std::string line;
    uint64_t used_kib = 0;
    while (std::getline(status_file, line)) {
      if (line.compare(0, 7, "VmSize:") == 0) used_kib = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
    rlim_t room = static_cast<rlim_t>((used_kib << 10) + (200u << 20));
    struct rlimit limit = {room, room};
    setrlimit(RLIMIT_AS, &limit);
    kobrex_archive* archive = nullptr;
    kobrex_status status = kobrex_open(path.c_str(), &archive);
    _exit(status == KOBREX_E_MEMORY && archive == nullptr ? 0 : 10 + status);
  }
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}
#endif

}  // namespace
