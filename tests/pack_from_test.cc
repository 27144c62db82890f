// kobrex-pack --from: archives rebuilt from the files kobrex unpacked them
// to, and what kobrex makes of them.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>

#endif

#include "archive_builder.h"
#ifndef _WIN32
#include "creation_watch-posix.h"
#endif
#include "cli_fixture.h"
#include "test_support.h"

#ifndef KOBREX_PACK_PROGRAM
#error "KOBREX_PACK_PROGRAM must name the built kobrex-pack program"
#endif

namespace {

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<uint8_t>(bytes[at + k]);
  return value;
}

// An SSZL stream of literals only: a flag byte of eight literals per group.
std::string LiteralSszl(const std::string& data) {
  std::string coded;
  for (size_t k = 0; k < data.size(); k += 8) coded += "\xff" + data.substr(k, 8);
  return SszlStream(static_cast<uint32_t>(coded.size()), static_cast<uint32_t>(data.size()), coded);
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return noise;
}

// A member's entry as the directory holds it.
struct Entry {
  uint32_t offset;
  uint32_t size;
  std::string name;
};

std::vector<Entry> Directory(const std::string& archive) {
  std::vector<Entry> entries;
  bool arcv = archive.compare(0, 4, "ARCV") == 0 && Word(archive, 8) == archive.size();
  uint32_t count = Word(archive, arcv ? 4 : 0);
  for (uint32_t k = 0; k < count; ++k) {
    size_t at = arcv ? 64 * (k + 1) : 16 + 36 * k;
    size_t words = arcv ? at : at + 24;
    size_t name = arcv ? at + 8 : at;
    std::string field = archive.substr(name, arcv ? 56 : 24);
    entries.push_back({Word(archive, words), Word(archive, words + 4), field.c_str()});
  }
  return entries;
}

// Files of both kinds, with names that fit both layouts: Japanese ones in
// the system's spelling (UTF-8 on Linux, code page 932 on Windows), a
// double-byte folder, text that codes well and noise that does not.
struct InputFile {
  std::string path;  // '/' between folders
  std::string bytes;
};

std::vector<InputFile> Inputs(const std::string& text) {
  const bool utf8 = kSep == '/';
  const std::string hyou = utf8 ? "\xe8\xa1\xa8" : "\x95\x5c";  // 表
  const std::string sofuto =
      utf8 ? "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88" : "\x83\x5c\x83\x74\x83\x67";  // ソフト
  return {
      {"text.txt", text.substr(0, 30000)},
      {"noise.dat", Noise(20000, 7)},
      {"empty", ""},
      {"one", "1"},
      {"module.prx", text.substr(50, 5000)},
      {hyou + ".txt", "double-byte name"},
      {sofuto + "/" + hyou + ".bin", text.substr(3, 777)},
      {"sub/inner.txt", text.substr(7, 3333)},
      {"sub/zeros.bin", std::string(20000, '\0')},
  };
}

class PackFromTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    std::string missing;
    text_ =
        SourceText({"src/codec/sszl_encoder.cc", "src/archive/extraction.cc", "README.md"}, &missing);
    ASSERT_EQ(missing, "");
  }

  RunResult Pack(const std::vector<std::string>& args) {
    return RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), args, elsewhere_);
  }

  std::string At(const std::string& name) const { return Join(root_, name); }

  static std::string Native(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', kSep);
    return native;
  }

  void WriteInputs(const std::string& folder) {
    ASSERT_TRUE(MakeFolder(folder));
    for (const InputFile& file : Inputs(text_)) {
      // Cut at the '/', never at a 0x5C that ends a double-byte character.
      size_t cut = file.path.rfind('/');
      if (cut != std::string::npos) MakeFolder(Join(folder, Native(file.path.substr(0, cut))));
      ASSERT_TRUE(WriteBytes(Join(folder, Native(file.path)), file.bytes)) << file.path;
    }
  }

  // Packs the input files with kobrex-pack; the archive's bytes.
  std::string Packed(const std::vector<std::string>& options) {
    std::string input = At("input");
    if (!IsFolder(input)) WriteInputs(input);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-f", At("packed.bin"), input});
    RunResult run = Pack(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return ReadBytes(At("packed.bin"));
  }

  // Writes `archive` as A.bin and unpacks it into a fresh "work".
  void Unpack(const std::string& archive, const std::string& name = "A.bin",
              const std::string& folder = "work") {
    RemoveTree(At(folder));
    ASSERT_TRUE(WriteBytes(At(name), archive));
    Kobrex({At(name), At(folder)});
  }

  // kobrex-pack --from A.bin B.bin work, and more arguments before them.
  RunResult Rebuild(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--from", At("A.bin")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {At("B.bin"), At("work")});
    return Pack(args);
  }

  // Every file below `folder` with its bytes.
  std::vector<std::pair<std::string, std::string>> Contents(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const std::string& entry : ListTree(folder)) {
      contents.push_back(
          {entry, entry.back() == '/' ? "" : ReadBytes(Join(folder, Native(entry)))});
    }
    return contents;
  }

  std::string text_;
};

bool Says(const RunResult& run, const std::string& text) {
  return run.err.find(text) != std::string::npos;
}

// Archives whose members lie one after another behind the directory, in
// directory order: written back byte for byte from their own files.
TEST_F(PackFromTest, AnUnchangedFolderGivesBackTheArchiveItself) {
  struct Case {
    const char* label;
    std::string archive;
  };
  std::vector<Case> cases;
  cases.push_back({"arcv, coded and stored", Packed({"arcv"})});
  cases.push_back({"arcv, all stored", Packed({"--codec", "none", "arcv"})});
  cases.push_back({"counted, coded and stored", Packed({"counted"})});
  cases.push_back({"counted, all stored", Packed({"--codec", "none", "counted"})});

  // 2048-aligned, zero padding between members and at the end, an empty
  // member at an aligned offset, and header bytes 12-63 that mean
  // something to whoever made it.
  {
    std::string one = LiteralSszl(text_.substr(0, 3000));
    std::string two = Noise(5000, 3);
    std::string three = "stored text";
    std::vector<RawEntry> entries = {{2048, static_cast<uint32_t>(one.size()), "one_wxt"},
                                     {6144, static_cast<uint32_t>(two.size()), "two_gds"},
                                     {12288, 0, "empty"},
                                     {12288, static_cast<uint32_t>(three.size()), "three"}};
    std::string data(12288 + 2048 - 320, '\0');
    data.replace(2048 - 320, one.size(), one);
    data.replace(6144 - 320, two.size(), two);
    data.replace(12288 - 320, three.size(), three);
    std::string archive = ArcvArchive(4, entries, data);
    for (size_t k = 12; k < 64; ++k) archive[k] = static_cast<char>(k * 7);
    cases.push_back({"arcv, 2048-aligned", archive});
  }

  // Entries sharing and overlapping bytes, a name kobrex refuses, and a
  // name that comes twice: the first one's file is the second's.
  {
    std::string shared = LiteralSszl(text_.substr(100, 200));  // 16 + 25 * 9 bytes
    std::string tail = "tail of the overlap";
    std::string four = "fourth";
    std::string again = "the later one";
    uint32_t base = 64 * 7;
    uint32_t cluster = static_cast<uint32_t>(shared.size() + tail.size());
    std::vector<RawEntry> entries = {{base, static_cast<uint32_t>(shared.size()), "one_wxt"},
                                     {base, static_cast<uint32_t>(shared.size()), "two_wxt"},
                                     {base + 20, cluster - 20, "three"},
                                     {base + cluster, static_cast<uint32_t>(four.size()), "four"},
                                     {base + 5, 10, "..\\escape"},
                                     {base + cluster + static_cast<uint32_t>(four.size()),
                                      static_cast<uint32_t>(again.size()), "one_wxt"}};
    cases.push_back(
        {"arcv, shared members", ArcvArchive(6, entries, shared + tail + four + again)});
  }

  // Shift-JIS folder and file names (表\ソ.txt, 能\表), stored members
  // whose unpacked_size is not theirs, a refused name and a duplicate.
  {
    std::string a = "in a double-byte folder";
    std::string b = Noise(700, 9);
    std::string c = "\x94\x5c";
    std::vector<RawCountedEntry> entries;
    uint32_t at = 16 + 36 * 5;
    entries.push_back({"\x95\x5c\\\x83\x5c.txt", at, static_cast<uint32_t>(a.size()), 12345});
    at += static_cast<uint32_t>(a.size());
    entries.push_back({"\x94\x5c\\\x95\x5c", at, static_cast<uint32_t>(b.size()), 0});
    entries.push_back({"C:\\drive", at, 100, 100});
    at += static_cast<uint32_t>(b.size());
    entries.push_back({"dup", at, static_cast<uint32_t>(c.size()), 2});
    at += static_cast<uint32_t>(c.size());
    entries.push_back({"dup", at, 3, 3});
    cases.push_back({"counted, Shift-JIS names", CountedArchive(5, entries, a + b + c + "xyz")});
  }

  // No members, and the archive ends inside the 64-byte header record;
  // kobrex reads no directory for it.
  for (const char* count : {"\x00\x00\x00\x00", "\xff\xff\xff\xff"}) {
    cases.push_back({"arcv, no members, 16 bytes",
                     std::string("ARCV") + std::string(count, 4) + std::string("\x10\0\0\0", 4) +
                         "head"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Unpack(c.archive);
    RunResult run = Rebuild({"-f"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadBytes(At("B.bin")) == c.archive);
    // The summary alone: nothing replaced, nothing carried but what is.
    EXPECT_EQ(run.err.find(" 0 replaced, "), run.err.find(" same, ") + 6) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// One file changed: the archive differs only in that member's bytes, the
// places and sizes of the entries after it and the size word, and unpacks
// to the folder as it now is.
TEST_F(PackFromTest, OneChangedFileChangesOnlyItsMemberAndThePlacesAfterIt) {
  struct Case {
    const char* label;
    std::vector<std::string> pack;
    std::string changed;  // below work, '/' between folders
    std::string bytes;
  };
  const Case cases[] = {
      {"arcv, coded member grows", {"arcv"}, "sub/inner.txt", text_.substr(9, 9000)},
      {"arcv, stored member shrinks", {"arcv"}, "noise.dat", Noise(100, 4)},
      {"counted, coded member", {"counted"}, "text.txt", text_.substr(0, 30001)},
      {"counted, stored member", {"--codec", "none", "counted"}, "one", "22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string>& pack = c.pack;
    std::string a = Packed(pack);
    Unpack(a);
    // The member's name as kobrex writes it, and its place in the directory.
    std::vector<Entry> before = Directory(a);
    ASSERT_TRUE(WriteBytes(At("work") + kSep + Native(c.changed), c.bytes));
    RunResult run = Rebuild({"-f"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string b = ReadBytes(At("B.bin"));
    std::vector<Entry> after = Directory(b);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = before.size();
    for (size_t k = 0; k < before.size(); ++k) {
      EXPECT_EQ(after[k].name, before[k].name);
      bool same =
          after[k].size == before[k].size &&
          b.compare(after[k].offset, after[k].size, a, before[k].offset, before[k].size) == 0;
      if (!same) {
        EXPECT_EQ(changed, before.size()) << "a second member changed: " << before[k].name;
        changed = k;
      }
    }
    ASSERT_LT(changed, before.size());
    int64_t shift = int64_t{after[changed].size} - before[changed].size;
    for (size_t k = 0; k < before.size(); ++k) {
      EXPECT_EQ(int64_t{after[k].offset}, int64_t{before[k].offset} + (k > changed ? shift : 0))
          << before[k].name;
    }
    EXPECT_EQ(int64_t(b.size()), int64_t(a.size()) + shift);
    // Beside the entries' words and the size word, nothing of the header
    // and directory changed.
    bool arcv = pack.back() == "arcv";
    size_t directory = arcv ? 64 * (before.size() + 1) : 16 + 36 * before.size();
    std::string a_head = a.substr(0, directory), b_head = b.substr(0, directory);
    for (size_t k = 0; k < before.size(); ++k) {
      size_t words = arcv ? 64 * (k + 1) : 16 + 36 * k + 24;
      size_t width = arcv || k != changed ? 8 : 12;  // a coded counted member's unpacked_size too
      a_head.replace(words, width, width, '\0');
      b_head.replace(words, width, width, '\0');
    }
    a_head.replace(arcv ? 8 : 4, 4, 4, '\0');
    b_head.replace(arcv ? 8 : 4, 4, 4, '\0');
    EXPECT_TRUE(a_head == b_head);
    EXPECT_NE(run.err.find("replaced"), std::string::npos) << run.err;

    std::vector<std::pair<std::string, std::string>> expected = Contents(At("work"));
    RemoveTree(At("again"));
    RunResult unpacked = Kobrex({At("B.bin"), At("again")});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.out;
    EXPECT_TRUE(Contents(At("again")) == expected);
    RemoveTree(At("input"));
  }
}

// A changed member is coded again as kobrex-pack codes it, a large one in
// segments on every thread: its stored bytes are those of a fresh archive
// made with one thread, whichever way the rebuild came to code it.
TEST_F(PackFromTest, AChangedMemberIsCodedAsAFreshArchiveCodesIt) {
  std::string large;
  while (large.size() < (4u << 20)) large += text_ + Noise(1000, static_cast<unsigned>(large.size()));
  // Coded in segments; and, alone among the changed files, coded in its
  // turn rather than by a worker, though create codes a file of its size
  // whole.
  for (uint32_t edited_size : {(3u << 20) + 1, (3u << 20) / 2 + 3}) {
    for (const char* layout : {"arcv", "counted"}) {
      SCOPED_TRACE(std::string(layout) + " " + std::to_string(edited_size));
      RemoveTree(At("big"));
      ASSERT_TRUE(MakeFolder(At("big")));
      ASSERT_TRUE(WriteBytes(Join(At("big"), "large.txt"), large.substr(0, (3u << 20) - 5)));
      ASSERT_EQ(Pack({"-f", layout, At("A.bin"), At("big")}).exit_code, 0);
      RemoveTree(At("work"));
      ASSERT_EQ(Kobrex({At("A.bin"), At("work")}).exit_code, 0);
      std::string edited = large.substr(7, edited_size);
      ASSERT_TRUE(WriteBytes(Join(At("work"), "large.txt"), edited));
      RunResult run = Rebuild({"-f"});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      ASSERT_EQ(Pack({"-f", "--threads=1", layout, At("C.bin"), At("work")}).exit_code, 0);
      std::string rebuilt = ReadBytes(At("B.bin"));
      std::string fresh = ReadBytes(At("C.bin"));
      std::vector<Entry> b = Directory(rebuilt), c = Directory(fresh);
      ASSERT_EQ(b.size(), 1u);
      ASSERT_EQ(c.size(), 1u);
      EXPECT_LT(b[0].size, edited.size() * 3 / 4);  // coded again, not stored
      EXPECT_TRUE(rebuilt.compare(b[0].offset, b[0].size, fresh, c[0].offset, c[0].size) == 0);
      RemoveTree(At("again"));
      ASSERT_EQ(Kobrex({At("B.bin"), At("again")}).exit_code, 0);
      EXPECT_TRUE(ReadBytes(Join(At("again"), "large.txt")) == edited);
    }
  }
}

// Many files changed at once, coded side by side by the workers: each
// member comes out as it does when its file is the only one changed.
// FOLDER spelled long, as an absolute path below deep folders gives it:
// whether a member's file is read must not depend on that spelling. An
// edited file is taken into the rebuild, or, where this system cannot
// reach it, named in an error; it is never silently left out.
TEST_F(PackFromTest, HowFolderIsSpelledNeverDropsAnEdit) {
  std::string a = Packed({"arcv"});
  Unpack(a);
  ASSERT_TRUE(WriteBytes(Join(At("work"), "one"), "edited"));
  // root/./././.../work: the same folder, spelled in 256 or 257 bytes, so
  // that kobrex would take it as a destination, but not with the member
  // "one" joined to it (260 bytes or more).
  std::string spelled = root_;
  while (spelled.size() < 251) spelled += std::string(1, kSep) + ".";
  spelled += std::string(1, kSep) + "work";
  ASSERT_GE(spelled.size(), 256u);
  RunResult run = Pack({"--from", At("A.bin"), At("B.bin"), spelled});
  if (run.exit_code == 0) {
    EXPECT_TRUE(Says(run, " 1 replaced, 0 carried")) << run.err;
    Unpack(ReadBytes(At("B.bin")), "C.bin", "check");
    EXPECT_EQ(ReadBytes(Join(At("check"), "one")), "edited");
  } else {
    // Only where the system cannot reach so long a path (Windows).
    EXPECT_EQ(kSep, '\\') << run.err;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(Says(run, "cannot read " + spelled)) << run.err;
    EXPECT_FALSE(IsFile(At("B.bin")));
  }
}

// kobrex unpacked ORIGINAL below that long spelling itself, refusing the
// members whose paths grew too long there: those have no file, and are
// carried as they stand; the edited member that did come out is taken.
TEST_F(PackFromTest, MembersKobrexRefusedBelowALongFolderAreCarried) {
  std::string a = Packed({"arcv"});
  ASSERT_TRUE(WriteBytes(At("A.bin"), a));
  // Spelled in 254 or 255 bytes: "one" fits below it, "noise.dat" does not.
  std::string spelled = root_;
  while (spelled.size() < 249) spelled += std::string(1, kSep) + ".";
  spelled += std::string(1, kSep) + "work";
  ASSERT_TRUE(MakeFolder(At("work")));
  RunResult unpacked = Kobrex({At("A.bin"), spelled});
  ASSERT_EQ(unpacked.exit_code, 1);
  ASSERT_TRUE(IsFile(Join(At("work"), "one")));
  ASSERT_FALSE(IsFile(Join(At("work"), "noise.dat")));
  ASSERT_TRUE(WriteBytes(Join(At("work"), "one"), "edited"));
  RunResult run = Pack({"-v", "--from", At("A.bin"), At("B.bin"), spelled});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Says(run, "noise.dat (its path is too long for kobrex)")) << run.err;
  std::vector<Entry> before = Directory(a);
  std::vector<Entry> after = Directory(ReadBytes(At("B.bin")));
  ASSERT_EQ(after.size(), before.size());
  std::string b = ReadBytes(At("B.bin"));
  for (size_t k = 0; k < before.size(); ++k) {
    if (before[k].name != "noise.dat") continue;
    EXPECT_EQ(b.substr(after[k].offset, after[k].size), a.substr(before[k].offset, before[k].size));
  }
  Unpack(b, "C.bin", "check");
  EXPECT_EQ(ReadBytes(Join(At("check"), "one")), "edited");
}

TEST_F(PackFromTest, ManyChangedFilesComeOutAsEachAlone) {
  for (const char* layout : {"arcv", "counted"}) {
    SCOPED_TRACE(layout);
    std::string a = Packed({layout});
    RemoveTree(At("input"));
    std::vector<InputFile> changes = Inputs(text_);
    for (InputFile& change : changes) change.bytes += " and more";
    Unpack(a);
    for (const InputFile& change : changes) {
      ASSERT_TRUE(WriteBytes(Join(At("work"), Native(change.path)), change.bytes));
    }
    RunResult all = Rebuild({"-f"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    std::string b = ReadBytes(At("B.bin"));
    std::vector<Entry> in_all = Directory(b);
    std::vector<Entry> before = Directory(a);
    for (const InputFile& change : changes) {
      Unpack(a, "A.bin", "single");
      ASSERT_TRUE(WriteBytes(Join(At("single"), Native(change.path)), change.bytes));
      RunResult one = Pack({"--from", At("A.bin"), "-f", At("one.bin"), At("single")});
      ASSERT_EQ(one.exit_code, 0) << one.err;
      std::string alone = ReadBytes(At("one.bin"));
      std::vector<Entry> in_alone = Directory(alone);
      size_t changed = 0;
      size_t count = 0;
      for (size_t k = 0; k < before.size(); ++k) {
        if (in_alone[k].size != before[k].size ||
            alone.compare(in_alone[k].offset, in_alone[k].size, a, before[k].offset,
                          before[k].size) != 0) {
          changed = k;
          ++count;
        }
      }
      ASSERT_EQ(count, 1u) << change.path;
      EXPECT_TRUE(b.compare(in_all[changed].offset, in_all[changed].size, alone,
                            in_alone[changed].offset, in_alone[changed].size) == 0)
          << change.path;
    }
    auto expected = Contents(At("work"));
    RemoveTree(At("again"));
    Kobrex({At("B.bin"), At("again")});
    EXPECT_TRUE(Contents(At("again")) == expected);
  }
}

// An aligned archive stays aligned: each member at a multiple of 2048, the
// end padded, and a stored file that now reads as an SSZL stream is coded,
// or kobrex would decode it.
TEST_F(PackFromTest, AnAlignedArchiveStaysAlignedWhenAFileChanges) {
  std::string one = LiteralSszl(text_.substr(0, 3000));
  std::string two = "stored";
  std::vector<RawEntry> entries = {{2048, static_cast<uint32_t>(one.size()), "one_wxt"},
                                   {6144, static_cast<uint32_t>(two.size()), "two"},
                                   {8192, 4, "three"}};
  std::string data(8192 + 2048 - 256, '\0');
  data.replace(2048 - 256, one.size(), one);
  data.replace(6144 - 256, two.size(), two);
  data.replace(8192 - 256, 4, "3333");
  Unpack(ArcvArchive(3, entries, data));
  std::string looks_coded = LiteralSszl("it reads as a stream");
  ASSERT_TRUE(WriteBytes(Join(At("work"), "one.txt"), text_.substr(0, 9000)));
  ASSERT_TRUE(WriteBytes(Join(At("work"), "two"), looks_coded));
  RunResult run = Rebuild();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string b = ReadBytes(At("B.bin"));
  EXPECT_EQ(b.size() % 2048, 0u);
  for (const Entry& entry : Directory(b)) EXPECT_EQ(entry.offset % 2048, 0u) << entry.name;
  std::vector<Entry> after = Directory(b);
  EXPECT_EQ(b.substr(after[1].offset, 4), "SSZL");
  EXPECT_TRUE(b.substr(after[2].offset, 4) == "3333");
  auto expected = Contents(At("work"));
  RunResult unpacked = Kobrex({At("B.bin"), At("again")});
  EXPECT_TRUE(Contents(At("again")) == expected) << unpacked.out;
}

// What --list prints, and that it writes nothing; with -v the same lines
// come on standard error as the archive is written, and without it only
// the summary.
TEST_F(PackFromTest, ListGivesEachMembersVerdict) {
  std::string coded = LiteralSszl("abcdefghij");  // 16 + 9 + 3 = 28 bytes
  std::vector<RawEntry> entries = {
      {320, 28, "a_wxt"}, {348, 3, "b"}, {351, 2, "b"}, {353, 4, "..\\c"}};
  Unpack(ArcvArchive(4, entries, coded + "bbb" + "BB" + "cccc"));
  ASSERT_TRUE(WriteBytes(Join(At("work"), "a.txt"), "abcdefghijk"));
  RunResult list = Rebuild({"--list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  const std::string lines =
      "replaced         28 ->         29  a.txt\n"
      "carried           3                b (kobrex unpacks a later member over it)\n"
      "same              2                b\n"
      "carried           4                ..\\c (kobrex refuses its name)\n";
  const std::string summary = "1 same, 1 replaced, 2 carried\n";
  EXPECT_EQ(list.out, Lines(lines + summary));
  EXPECT_FALSE(IsFile(At("B.bin")));
  RunResult verbose = Rebuild({"-v"});
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_EQ(verbose.out, "");
  EXPECT_EQ(verbose.err, Lines(lines + "kobrex-pack: " + summary));
  EXPECT_TRUE(IsFile(At("B.bin")));
  RunResult run = Rebuild({"-f"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, Lines("kobrex-pack: " + summary));
}

// Every problem is found before anything is written, and all are named.
TEST_F(PackFromTest, ProblemsStopTheRebuildBeforeAnythingIsWritten) {
  // Three members, and a refused name whose bytes lie past the end of the
  // archive.
  std::vector<RawEntry> raw = {{64 * 5, 4, "kept"},
                               {64 * 5 + 4, 4, "gone"},
                               {64 * 5 + 8, 5, "other"},
                               {0x10000, 5, "..\\outside"}};
  Unpack(ArcvArchive(4, raw, "keptgoneother"));
  RemoveTree(Join(At("work"), "gone"));
  ASSERT_FALSE(IsFile(Join(At("work"), "gone")));
  ASSERT_TRUE(WriteBytes(Join(At("work"), "stray.txt"), "no member"));
  ASSERT_TRUE(WriteBytes(At("B.bin"), "there before"));
  RunResult run = Rebuild();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, At("B.bin") + " already exists; not overwritten")) << run.err;
  EXPECT_TRUE(
      Says(run, Join(At("work"), "gone") + ": missing; kobrex unpacks the member gone there"))
      << run.err;
  EXPECT_TRUE(Says(run,
                   "the member ..\\outside, which kobrex does not unpack (kobrex refuses its "
                   "name), lies outside " +
                       At("A.bin") + ": it cannot be carried over"))
      << run.err;
  EXPECT_TRUE(
      Says(run, Join(At("work"), "stray.txt") + ": no member of " + At("A.bin") + ", left out"))
      << run.err;
  EXPECT_TRUE(Says(run, "3 problems found; nothing was written")) << run.err;
  EXPECT_EQ(ReadBytes(At("B.bin")), "there before");

  // ORIGINAL itself as OUT, even with -f.
  RunResult self = Pack({"--from", At("A.bin"), "-f", At("A.bin"), At("work")});
  EXPECT_EQ(self.exit_code, 1);
  EXPECT_TRUE(Says(self, At("A.bin") + " is the archive to rebuild")) << self.err;
}

// What stands where kobrex would have written a member, or in place of
// ORIGINAL or FOLDER, is named for what it is.
TEST_F(PackFromTest, WhatStandsInTheWayIsNamed) {
  Unpack(ArcvArchiveOf({{"kept", "kept"}, {"deep\\inner", "inner"}, {"flat", "flat"}}));
  std::string work = At("work");
  RemoveTree(Join(work, "deep"));
  ASSERT_TRUE(WriteBytes(Join(work, "deep"), "a file where kobrex makes a folder"));
  RemoveTree(Join(work, "flat"));
  ASSERT_TRUE(MakeFolder(Join(work, "flat")));
  ASSERT_TRUE(WriteBytes(Join(Join(work, "flat"), "in.txt"), "below it"));
  RunResult run = Rebuild({"--list"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            Lines("kobrex-pack: " + Join(work, "deep") +
                  ": a file, not the folder kobrex unpacks the member deep\\inner into\n"
                  "kobrex-pack: " + Join(work, "flat") +
                  ": a folder, not the file kobrex unpacks the member flat to\n"
                  "kobrex-pack: " + Join(Join(work, "flat"), "in.txt") + ": no member of " +
                  At("A.bin") + ", left out\n"
                  "kobrex-pack: 2 problems found; nothing was written\n"));

  // A FOLDER that is not there is one problem, not one per member.
  RunResult missing = Pack({"--from", At("A.bin"), "--list", At("B.bin"), At("nowhere")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 2) << missing.err;
  EXPECT_TRUE(Says(missing, "cannot list the folder " + At("nowhere") + ": ")) << missing.err;

  // A folder given as ORIGINAL.
  RunResult folder = Pack({"--from", work, "--list", At("B.bin"), work});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.err, Lines("kobrex-pack: cannot open " + work + ": it is a folder\n"
                              "kobrex-pack: 1 problem found; nothing was written\n"));
}

}  // namespace

namespace {

TEST_F(PackFromTest, ArgumentsOfFrom) {
  struct Wrong {
    std::vector<std::string> args;
    std::string says;
  };
  const Wrong wrongs[] = {
      {{"--from", "a.bin", "out.bin"}, "no folder to rebuild from given"},
      {{"--from", "a.bin"}, "no output archive given"},
      {{"--from", "a.bin", "out.bin", "work", "more"}, "--from takes one folder, not 'more' too"},
      {{"--from=", "out.bin", "work"}, "the archive to rebuild (--from) is empty"},
      {{"--from", "a.bin", "--codec=none", "out.bin", "work"}, "--codec does not go with --from"},
      {{"--level=1", "--from", "a.bin", "out.bin", "work"}, "--level does not go with --from"},
      {{"--from", "a.bin", "--raw-names", "out.bin", "work"},
       "--raw-names does not go with --from"},
      {{"--from", "a.bin", "out.bin", ""}, "the folder's name is empty"},
      {{"--from", "a.bin", "--exclude=*.bak", "out.bin", "work"},
       "--exclude does not go with --from"},
      {{"--keep-going", "--from", "a.bin", "out.bin", "work"},
       "--keep-going does not go with --from"},
  };
  for (const Wrong& wrong : wrongs) {
    RunResult run = Pack(wrong.args);
    EXPECT_EQ(run.exit_code, 2) << wrong.says;
    EXPECT_EQ(run.err, Lines("kobrex-pack: " + wrong.says +
                             "\nTry 'kobrex-pack --help' for more information.\n"));
  }
  RunResult help = Pack({"--help"});
  EXPECT_NE(help.out.find(Lines("       kobrex-pack --from ORIGINAL [-f] [-v] [--list] OUT FOLDER\n")),
            std::string::npos);
  // Not an archive.
  ASSERT_TRUE(WriteBytes(At("A.bin"), "no archive at all"));
  ASSERT_TRUE(MakeFolder(At("work")));
  RunResult run = Rebuild();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, Lines("kobrex-pack: " + At("A.bin") +
                           " is not an archive of a known layout\n"
                           "kobrex-pack: 1 problem found; nothing was written\n"));
}

}  // namespace

namespace {

// OUT is never one of its own inputs, and a member's file is read only
// where kobrex would have written it: not through a link.
TEST_F(PackFromTest, NeverWritesOverItsInputsNorReadsThroughLinks) {
  Unpack(ArcvArchiveOf({{"kept", "kept"}, {"other", "other"}}));
  std::string kept = Join(At("work"), "kept");
  RunResult run = Pack({"--from", At("A.bin"), "-f", kept, At("work")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, kept + " is the file of the member kept: writing OUT over it would destroy "
                               "it"))
      << run.err;
  EXPECT_EQ(ReadBytes(kept), "kept");

  ASSERT_TRUE(WriteBytes(At("elsewhere.txt"), "other"));
  std::string other = Join(At("work"), "other");
  RemoveTree(other);
  // Not every system lets this user make links (Wine says it made one and
  // did not).
  if (!MakeLink(At("elsewhere.txt"), other, false) || !IsLink(other)) return;
  RunResult linked = Rebuild();
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_TRUE(Says(linked, other + ": a symbolic link, not the file kobrex unpacks the member "
                                   "other to"))
      << linked.err;
  EXPECT_FALSE(IsFile(At("B.bin")));
}

}  // namespace

#ifndef _WIN32
namespace {

bool HasTemporaryFile(const std::vector<std::string>& tree) {
  for (const std::string& path : tree) {
    if (path.find("~kb") != std::string::npos) return true;
  }
  return false;
}

// A full disk and an ending signal while OUT is written leave no temporary
// file and OUT as it was.
TEST_F(PackFromTest, AFailedOrInterruptedRebuildLeavesNothingBehind) {
  std::string text;
  while (text.size() < (3u << 20)) text += text_ + Noise(1000, static_cast<unsigned>(text.size()));
  ASSERT_TRUE(MakeFolder(At("input")));
  ASSERT_TRUE(WriteBytes(Join(At("input"), "large.txt"), text));
  ASSERT_TRUE(WriteBytes(Join(At("input"), "small.txt"), "small"));
  ASSERT_EQ(Pack({"arcv", At("A.bin"), At("input")}).exit_code, 0);
  Unpack(ReadBytes(At("A.bin")));
  ASSERT_TRUE(WriteBytes(Join(At("work"), "large.txt"), text + "changed"));
  ASSERT_TRUE(WriteBytes(At("B.bin"), "the archive that was there"));
  std::vector<std::string> before = ListTree(root_);

  RunLimits disk;
  disk.file_size = 1u << 20;
  RunResult full =
      RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                 {"--from", At("A.bin"), "-f", At("B.bin"), At("work")}, elsewhere_, disk);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_TRUE(Says(full, "cannot write " + At("B.bin") + ": File too large")) << full.err;
  EXPECT_EQ(ListTree(root_), before);
  EXPECT_EQ(ReadBytes(At("B.bin")), "the archive that was there");

  // Runs go on until enough were interrupted: one that finished before its
  // signal landed (a rare exception, 3 MiB being coded) shows nothing.
  int interrupted = 0;
  const int kWanted = 30;
  CreationWatch watch(root_);
  ASSERT_GE(watch.fd, 0);
  int k = 0;
  for (; k < 4 * kWanted && interrupted < kWanted; ++k) {
    int process = StartProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                               {"--from", At("A.bin"), "-f", At("B.bin"), At("work")}, elsewhere_);
    bool shown = watch.WaitFor(
        [](const std::string& name) { return name.find("~kb") != std::string::npos; });
    int status = FinishProgram(process, SIGTERM);
    ASSERT_TRUE(shown) << "run " << k << ": the temporary archive never showed";
    ASSERT_FALSE(HasTemporaryFile(ListTree(root_))) << "run " << k << " ended with " << status;
    ASSERT_TRUE(status == 128 + SIGTERM || status == 0) << status;
    if (status == 0) {
      ASSERT_EQ(ReadBytes(At("B.bin")).substr(0, 4), "ARCV");
      ASSERT_TRUE(WriteBytes(At("B.bin"), "the archive that was there"));
    } else {
      ++interrupted;
      ASSERT_EQ(ReadBytes(At("B.bin")), "the archive that was there");
    }
  }
  EXPECT_EQ(interrupted, kWanted) << "only " << interrupted << " of " << k
                                  << " runs were interrupted: the test proves little";
}

}  // namespace
#endif
