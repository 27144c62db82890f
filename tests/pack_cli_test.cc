// kobrex-pack, and what kobrex makes of its archives.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#endif

#include "archive_builder.h"
#include "cli_fixture.h"
#ifndef _WIN32
#include "creation_watch-posix.h"
#endif
#include "test_support.h"

#ifndef KOBREX_PACK_PROGRAM
#error "KOBREX_PACK_PROGRAM must name the built kobrex-pack program"
#endif

namespace {

using Tree = std::vector<std::string>;

// `bytes` repeated to `size` bytes.
std::string Repeat(const std::string& bytes, size_t size) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += bytes.substr(0, size - out.size());
  return out;
}

bool HasTemporaryFile(const std::vector<std::string>& tree) {
  for (const std::string& path : tree) {
    if (path.find("~kb") != std::string::npos) return true;
  }
  return false;
}

bool Says(const RunResult& run, const std::string& text) {
  return run.err.find(text) != std::string::npos;
}

class PackCliTest : public CliTest {
 protected:
  RunResult Pack(const std::vector<std::string>& args) {
    return RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), args, elsewhere_);
  }

  // Files of every kind that matters, below `folder`.
  void MakeInputs(const std::string& folder) {
    std::string missing;
    std::string text =
        SourceText({"src/codec/sszl_encoder.cc", "src/archive/extraction.cc", "README.md"}, &missing);
    ASSERT_EQ(missing, "");
    std::mt19937 random(5);
    std::string noise(50001, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_TRUE(MakeFolder(Join(folder, "sub")));
    ASSERT_TRUE(MakeFolder(Join(Join(folder, "sub"), "deeper")));
    // Japanese names as this system spells them: code page 932 on Windows,
    // UTF-8 on Linux. 表 (95 5C) and 能 (94 5C): a backslash as second byte.
    const std::string hyou = kSep == '/' ? "\xe8\xa1\xa8" : "\x95\x5c";
    const std::string sofuto = kSep == '/' ? "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88"
                                           : "\x83\x5c\x83\x74\x83\x67";
    const std::string nou = kSep == '/' ? "\xe8\x83\xbd" : "\x94\x5c";
    ASSERT_TRUE(MakeFolder(Join(folder, nou)));
    const std::pair<std::string, std::string> files[] = {
        {"text.txt", text},
        {"program.exe", ReadBytes(program_)},
        {"noise.dat", noise},
        {"empty", ""},
        {"one", "1"},
        {"three.odd", "abc"},
        {"seventeen.bin", text.substr(100, 17)},
        {"readme", text.substr(0, 999)},
        {"module.prx", text.substr(50, 5000)},
        {"glyphs.font16", std::string(4000, 'g')},
        {hyou + ".txt", "double-byte name"},
        {sofuto + ".bin", noise.substr(0, 77)},  // ソフト
        {nou + "/" + hyou, "in a double-byte folder"},
        {"looks.sszl", SszlStream(9, 8, Hex("FF 41 42 43 44 45 46 47 48"))},
        {"looks.wp16", Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00")},
        {"sub/inner.txt", text.substr(7, 3333)},
        {"sub/large.txt", Repeat(text, 3u << 20)},
        {"large.noise", Repeat(noise, (5u << 19) + 1)},
        {"sub/deeper/zeros.bin", std::string(20000, '\0')},
    };
    for (const auto& file : files) {
      std::string path = file.first;
      for (char& c : path) {
        if (c == '/') c = kSep;
      }
      ASSERT_TRUE(WriteBytes(Join(folder, path), file.second)) << file.first;
    }
  }

  // A file below the folder the program is started from.
  std::string Here(const std::string& relative) const { return Join(elsewhere_, relative); }

  // The bytes of every file below `folder`, by relative path.
  std::vector<std::pair<std::string, std::string>> Contents(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const std::string& entry : ListTree(folder)) {
      std::string native = entry;
      for (char& c : native) {
        if (c == '/') c = kSep;
      }
      contents.push_back({entry, entry.back() == '/' ? "" : ReadBytes(Join(folder, native))});
    }
    return contents;
  }
};

TEST_F(PackCliTest, EveryArchiveUnpacksToTheSameFiles) {
  std::string input = Join(root_, "input");
  MakeInputs(input);
  auto expected = Contents(input);
  struct Variant {
    std::string layout;
    std::vector<std::string> options;
  };
  const Variant variants[] = {
      {"arcv", {}},    {"arcv", {"--level", "1"}},    {"arcv", {"--codec", "none"}},
      {"counted", {}}, {"counted", {"--level", "1"}}, {"counted", {"--codec", "none"}},
  };
  for (const Variant& variant : variants) {
    std::string label =
        variant.layout +
        (variant.options.empty() ? "" : " " + variant.options[0] + " " + variant.options[1]);
    std::string archive = InBin("pack.bin");
    std::vector<std::string> args = variant.options;
    args.insert(args.end(), {"--force", variant.layout, archive, input});
    RunResult packed = Pack(args);
    ASSERT_EQ(packed.exit_code, 0) << label << ": " << packed.err;
    std::string out = Join(root_, "out");
    RunResult unpacked = Kobrex({archive, out});
    EXPECT_EQ(unpacked.exit_code, 0) << label << "\n" << unpacked.out;
    auto got = Contents(out);
    EXPECT_EQ(got.size(), expected.size()) << label;
    EXPECT_TRUE(got == expected) << label;
    RemoveTree(out);
  }
}

TEST_F(PackCliTest, ListShowsTheMembersAndWritesNothing) {
  std::string input = Join(root_, "input");
  ASSERT_TRUE(MakeFolder(input));
  ASSERT_TRUE(WriteBytes(Join(input, "title.dds"), std::string(4096, 'a')));
  ASSERT_TRUE(WriteBytes(Join(input, "tiny.txt"), "xy"));
  RunResult run = Pack({"--list", "arcv", InBin("pack.bin"), input});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Sorted by name; 4096 equal bytes take 228 matches of at most 18.
  EXPECT_EQ(run.out, Lines("stored          2 ->          2  tiny_wxt\n"
                           "sszl         4096 ->        502  title_gds\n"));
  EXPECT_FALSE(IsFile(InBin("pack.bin")));
}

// The member names are code page 932 on both builds: the same bytes for the
// same characters, whatever the system spells its file names in.
TEST_F(PackCliTest, NamesAreStoredInCodePage932) {
  std::string input = Join(root_, "input");
  ASSERT_TRUE(MakeFolder(input));
  std::string folder = kSep == '/' ? "\xe3\x82\xbd" : "\x83\x5c";         // ソ
  std::string file = kSep == '/' ? "\xe8\xa1\xa8\xe7\xa4\xba.txt" : "\x95\x5c\x8e\xa6.txt";  // 表示
  ASSERT_TRUE(MakeFolder(Join(input, folder)));
  ASSERT_TRUE(WriteBytes(Join(Join(input, folder), file), "x"));
  const std::string stored = "\x83\x5c\\\x95\x5c\x8e\xa6_wxt";
  RunResult list = Pack({"--list", "arcv", InBin("pack.bin"), input});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, Lines("stored          1 ->          1  " + stored + "\n"));
  RunResult run = Pack({"arcv", InBin("pack.bin"), input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(ReadBytes(InBin("pack.bin")).find(stored + '\0'), std::string::npos);
  if (kSep == '/') {
    // --raw-names: the bytes as they are, for those who need them.
    RunResult raw = Pack({"--list", "--raw-names", "arcv", InBin("raw.bin"), input});
    EXPECT_EQ(raw.out, Lines("stored          1 ->          1  " + folder + "\\" +
                             "\xe8\xa1\xa8\xe7\xa4\xba_wxt\n"));
  }
}

TEST_F(PackCliTest, ANameCodePage932CannotHoldIsRefusedBeforeAnythingIsWritten) {
  std::string input = Join(root_, "input");
  ASSERT_TRUE(MakeFolder(input));
  ASSERT_TRUE(WriteBytes(Join(input, "fine.txt"), "fine"));
  // 한국.txt and 😀.txt, which '?' would make one name, and ¥.txt, whose ¥
  // a best fit would turn into a backslash.
#ifdef _WIN32
  for (const wchar_t* name : {L"\ud55c\uad6d.txt", L"\U0001F600.txt", L"\u00a5.txt"}) {
    HANDLE made = CreateFileW((Wide(input) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
  }
  // Standard error is a pipe: it gets the original code page 932 bytes,
  // '?' for what code page 932 lacks.
  const std::string shown[] = {"??.txt", "??.txt", "?.txt"};
  const std::string why = ": its name has a character that code page 932 lacks\r\n";
  const std::string lead = "";
#else
  const std::string shown[] = {"\xed\x95\x9c\xea\xb5\xad.txt", "\xf0\x9f\x98\x80.txt",
                               "\xc2\xa5.txt"};
  for (const std::string& name : shown) ASSERT_TRUE(WriteBytes(Join(input, name), "x"));
  const std::string why =
      ": its name has a character that code page 932 lacks; --raw-names stores its bytes as they "
      "are";
  const std::string lead = "";
#endif
  RunResult run = Pack({"counted", InBin("pack.bin"), input});
  EXPECT_EQ(run.exit_code, 1);
  for (const std::string& name : shown) {
    EXPECT_NE(run.err.find(lead + Join(input, name) + why), std::string::npos) << run.err;
  }
  // Each is refused for itself, never as a second file of one name.
  EXPECT_EQ(run.err.find("would both unpack"), std::string::npos) << run.err;
  EXPECT_TRUE(Says(run, "3 problems found; nothing was written")) << run.err;
  EXPECT_FALSE(IsFile(InBin("pack.bin")));
}

#ifdef _WIN32
TEST_F(PackCliTest, ArgumentsAreTakenAsTypedWhateverTheCodePage) {
  // Each beside the look-alike a best fit would use: the file café.txt
  // beside cafe.txt, the folder filés beside files, the archive résumé.bin
  // beside an unrelated resume.bin it would overwrite.
  ASSERT_TRUE(WriteBytes(InBin("cafe.txt"), "the wrong file"));
  ASSERT_TRUE(MakeFolder(InBin("files")));
  ASSERT_TRUE(WriteBytes(InBin("files\\f.txt"), "the wrong folder"));
  ASSERT_TRUE(WriteBytes(InBin("resume.bin"), "unrelated"));
  std::wstring bin = Wide(bin_);
  ASSERT_TRUE(WriteWide(bin + L"\\caf\u00e9.txt", "the right file"));
  ASSERT_TRUE(CreateDirectoryW((bin + L"\\fil\u00e9s").c_str(), nullptr));
  ASSERT_TRUE(WriteWide(bin + L"\\fil\u00e9s\\f.txt", "the right folder"));
  std::wstring program = Wide(BuiltProgram(KOBREX_PACK_PROGRAM));

  // café.txt itself, whose name the layouts cannot hold; never cafe.txt.
  RunResult file = RunProgramWide(program, {L"counted", L"o.bin", L"caf\u00e9.txt"}, bin);
  EXPECT_EQ(file.exit_code, 1);
  EXPECT_EQ(file.err, Lines("kobrex-pack: caf?.txt: its name has a character that code page 932 "
                            "lacks\nkobrex-pack: 1 problem found; nothing was written\n"));
  EXPECT_FALSE(IsFile(InBin("o.bin")));

  // filés packed into résumé.bin; resume.bin untouched.
  RunResult folder = RunProgramWide(
      program, {L"--codec", L"none", L"counted", L"r\u00e9sum\u00e9.bin", L"fil\u00e9s"}, bin);
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  std::string archive = ReadWide(bin + L"\\r\u00e9sum\u00e9.bin");
  EXPECT_NE(archive.find("the right folder"), std::string::npos);
  EXPECT_EQ(archive.find("the wrong folder"), std::string::npos);
  EXPECT_EQ(ReadBytes(InBin("resume.bin")), "unrelated");
}
#endif

TEST_F(PackCliTest, RefusesBeforeWritingAnything) {
  std::string input = Join(root_, "input");
  ASSERT_TRUE(MakeFolder(input));
  ASSERT_TRUE(MakeFolder(Join(input, "other")));
  ASSERT_TRUE(WriteBytes(Join(input, "fine.txt"), "fine"));
  ASSERT_TRUE(WriteBytes(Join(input, "my_notes"), "an underscore no arcv name gives back"));
  ASSERT_TRUE(WriteBytes(Join(input, std::string(20, 'n') + ".txt"), "a long name"));
  ASSERT_TRUE(WriteBytes(Join(Join(input, "other"), "fine.txt"), "the same name again"));
  std::string archive = InBin("pack.bin");
  ASSERT_TRUE(WriteBytes(archive, "an archive that was there"));
  struct Refusal {
    std::vector<std::string> args;
    std::string says;
  };
  const Refusal refusals[] = {
      {{"-f", "arcv", archive, Join(input, "my_notes")}, "no arcv member name unpacks as my_notes"},
      {{"-f", "counted", archive, Join(input, std::string(20, 'n') + ".txt")},
       "longer than the layout's 23 bytes"},
      {{"-f", "counted", archive, Join(input, "fine.txt"), Join(Join(input, "other"), "fine.txt")},
       "would both unpack as fine.txt"},
      {{"-f", "arcv", archive, Join(input, "absent")}, "cannot read"},
  };
  for (const Refusal& refusal : refusals) {
    RunResult run = Pack(refusal.args);
    EXPECT_EQ(run.exit_code, 1) << refusal.says;
    EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(archive), "an archive that was there");
  }
  Tree left = {"pack.bin", program_name_};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ListTree(bin_), left) << "no temporary file is left";
}

TEST_F(PackCliTest, TheBundledSamplesAreWhatThePackerMakes) {
  // The samples are made by tools/make-samples; packing is deterministic on
  // both systems, so the same files give the same bytes.
  std::string samples = BuiltProgram(KOBREX_SOURCE_DIR) + kSep + "samples";
  for (const char* layout : {"arcv", "counted"}) {
    std::string archive = InBin(std::string("sample.") + layout);
    RunResult run = Pack({layout, archive, Join(samples, "files")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadBytes(archive) == ReadBytes(Join(samples, std::string("sample.") + layout)))
        << layout << ": run tools/make-samples after changing samples/files or the encoder";
  }
}

TEST_F(PackCliTest, NeverDestroysAFile) {
  ASSERT_TRUE(WriteBytes(Here("notes.txt"), "my notes"));
  ASSERT_TRUE(WriteBytes(Here("photo.dds"), "pixels"));
  ASSERT_TRUE(WriteBytes(Here("three.txt"), "three"));
  ASSERT_TRUE(MakeFolder(Here("src2")));
  ASSERT_TRUE(WriteBytes(Join(Here("src2"), "x.txt"), "x"));
  struct Refusal {
    std::vector<std::string> args;
    std::string says;
  };
  const Refusal refusals[] = {
      // The output name forgotten: the first file would have been replaced.
      {{"arcv", "notes.txt", "photo.dds"},
       "notes.txt already exists; not overwritten (-f or --force replaces it)"},
      // OUT among the inputs: never, whatever the options.
      {{"arcv", "three.txt", "three.txt", "src2"}, "three.txt is the archive to be written"},
      {{"-f", "arcv", "three.txt", "three.txt", "src2"}, "three.txt is the archive to be written"},
      {{"--force", "counted", "three.txt", "src2", "three.txt"},
       "three.txt is the archive to be written"},
      // OUT that cannot be written: said before any work.
      {{"-f", "arcv", "src2", "notes.txt"}, "src2 is a folder"},
      {{"arcv", Join("missing", "o.arcv"), "notes.txt"}, "does not exist"},
  };
  for (const Refusal& refusal : refusals) {
    RunResult run = Pack(refusal.args);
    EXPECT_EQ(run.exit_code, 1) << refusal.says;
    EXPECT_TRUE(Says(run, refusal.says)) << run.err;
    EXPECT_TRUE(Says(run, "nothing was written")) << run.err;
    EXPECT_EQ(ReadBytes(Here("notes.txt")), "my notes");
    EXPECT_EQ(ReadBytes(Here("three.txt")), "three");
    EXPECT_EQ(ListTree(elsewhere_),
              std::vector<std::string>({"notes.txt", "photo.dds", "src2/", "src2/x.txt",
                                        "three.txt"}));
  }
}

#ifndef _WIN32
TEST_F(PackCliTest, AnOutThatIsNoRegularFileIsNeverReplaced) {
  // The archive is moved over OUT when complete: a pipe, a device or a link
  // there (think of /dev/null or /dev/stdout run as root) would become a
  // plain file. Refused whatever -f says, and left as it was.
  ASSERT_TRUE(WriteBytes(Here("notes.txt"), "my notes"));
  ASSERT_TRUE(WriteBytes(Here("target.bin"), "kept"));
  ASSERT_EQ(mkfifo(Here("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("target.bin", Here("link").c_str()), 0);
  const struct {
    const char* out;
    const char* says;
  } cases[] = {{"fifo", "fifo is a device, pipe or socket, not a regular file; not replaced"},
               {"link", "link is a link, not a regular file; not replaced"}};
  for (const auto& c : cases) {
    for (bool force : {false, true}) {
      std::vector<std::string> args = {"arcv", c.out, "notes.txt"};
      if (force) args.insert(args.begin(), "-f");
      RunResult run = Pack(args);
      EXPECT_EQ(run.exit_code, 1) << c.out;
      EXPECT_TRUE(Says(run, c.says)) << run.err;
      EXPECT_TRUE(Says(run, "nothing was written")) << run.err;
    }
  }
  struct stat seen;
  ASSERT_EQ(lstat(Here("fifo").c_str(), &seen), 0);
  EXPECT_TRUE(S_ISFIFO(seen.st_mode));
  ASSERT_EQ(lstat(Here("link").c_str(), &seen), 0);
  EXPECT_TRUE(S_ISLNK(seen.st_mode));
  EXPECT_EQ(ReadBytes(Here("target.bin")), "kept");
}
#endif

TEST_F(PackCliTest, AnArchiveInsideAnInputFolderIsNotPackedIntoItself) {
  ASSERT_TRUE(MakeFolder(Here("src")));
  ASSERT_TRUE(WriteBytes(Join(Here("src"), "a.txt"), "aaaa"));
  std::string archive = Join(Here("src"), "pack.arcv");
  for (int run_number = 0; run_number < 2; ++run_number) {
    RunResult run = Pack({"-f", "arcv", archive, Here("src")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Says(run, "pack.arcv: the archive being written, left out"), run_number == 1)
        << run.err;
  }
  RunResult unpacked = Kobrex({archive, Join(root_, "out")});
  EXPECT_EQ(unpacked.exit_code, 0);
  EXPECT_EQ(ListTree(Join(root_, "out")), std::vector<std::string>({"a.txt"}));
}

TEST_F(PackCliTest, ReportsEveryProblemAtOnce) {
  ASSERT_TRUE(MakeFolder(Here("a")));
  ASSERT_TRUE(MakeFolder(Here("b")));
  ASSERT_TRUE(WriteBytes(Join(Here("a"), "my_notes"), "an underscore"));
  ASSERT_TRUE(WriteBytes(Join(Here("a"), std::string(60, 'n') + ".txt"), "a long name"));
  ASSERT_TRUE(WriteBytes(Join(Here("a"), "Readme.txt"), "one"));
  ASSERT_TRUE(WriteBytes(Join(Here("b"), "README.TXT"), "two"));
  ASSERT_TRUE(WriteBytes(Join(Here("b"), "fine.txt"), "fine"));
  RunResult run = Pack({"arcv", "pack.arcv", "a", "b", "absent"});
  EXPECT_EQ(run.exit_code, 1);
  for (const char* says : {"no arcv member name unpacks as my_notes",
                           "is longer than the layout's 55 bytes", "one file on Windows",
                           "cannot read absent: ", "4 problems found; nothing was written"}) {
    EXPECT_TRUE(Says(run, says)) << says << "\n" << run.err;
  }
  EXPECT_FALSE(IsFile(Here("pack.arcv")));
  EXPECT_FALSE(HasTemporaryFile(ListTree(elsewhere_)));
  // The option packs the names Windows would fold together.
  std::remove(Join(Here("a"), "my_notes").c_str());
  std::remove(Join(Here("a"), std::string(60, 'n') + ".txt").c_str());
  run = Pack({"--allow-any-name", "arcv", "pack.arcv", "a", "b"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST_F(PackCliTest, CommandLineLikeItsNeighbours) {
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Join(Here("in"), "a.txt"), std::string(3000, 'a')));
  ASSERT_TRUE(WriteBytes(Here("-dash.txt"), "a name like an option"));
  for (const char* help : {"--help", "-h"}) {
    RunResult run = Pack({help});
    EXPECT_EQ(run.exit_code, 0) << help;
    EXPECT_EQ(run.out.rfind("Usage: kobrex-pack [options] arcv|counted OUT FILE_OR_FOLDER...", 0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("--force"), std::string::npos);
    EXPECT_EQ(run.err, "") << help;
  }
  // The version is the one kobrex's banner shows.
  std::string banner = Kobrex({}).out;
  std::string version = banner.substr(0, banner.find_first_of("\r\n"));
  ASSERT_EQ(version.rfind("kobrex ver.", 0), 0u) << banner;
  RunResult run = Pack({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, Lines("kobrex-pack " + version.substr(11) + "\n"));

  struct Wrong {
    std::vector<std::string> args;
    std::string says;
  };
  const Wrong wrongs[] = {
      {{"--bogus", "arcv", "o", "in"}, "unknown option '--bogus'"},
      {{"-x", "arcv", "o", "in"}, "unknown option '-x'"},
      {{"arcv", "o", "-dash.txt"}, "unknown option '-dash.txt'"},
      {{"--level=0", "arcv", "o", "in"}, "--level takes 1 to 9, not '0'"},
      {{"--level", "0", "arcv", "o", "in"}, "--level takes 1 to 9, not '0'"},
      {{"arcv", "o", "in", "--level"}, "option '--level' needs a value"},
      {{"--codec", "lz4", "arcv", "o", "in"}, "--codec takes sszl, wp16 or none, not 'lz4'"},
      {{"--codec=wp16", "arcv", "o", "in"}, "the arcv layout codes its members with sszl, not wp16"},
      {{"--list=yes", "arcv", "o", "in"}, "option '--list' takes no value"},
      {{"arvc", "o", "in"}, "unknown layout 'arvc' (arcv or counted)"},
      {{"arcv", "o"}, "no file or folder to pack given"},
      {{"arcv", "", "in"}, "the output archive's name is empty"},
      {{"arcv", "o", "in", ""}, "the name of a file or folder to pack is empty"},
      {{}, "no layout given (arcv or counted)"},
  };
  for (const Wrong& wrong : wrongs) {
    RunResult wrong_run = Pack(wrong.args);
    EXPECT_EQ(wrong_run.exit_code, 2) << wrong.says;
    EXPECT_EQ(wrong_run.err, Lines("kobrex-pack: " + wrong.says +
                                   "\nTry 'kobrex-pack --help' for more information.\n"));
    EXPECT_EQ(wrong_run.out, "");
  }
  EXPECT_EQ(ListTree(elsewhere_), std::vector<std::string>({"-dash.txt", "in/", "in/a.txt"}));

  // Values joined with '=' or given apart; "--" ends the options.
  ASSERT_EQ(Pack({"--level=5", "--codec=sszl", "arcv", "joined.arcv", "in"}).exit_code, 0);
  ASSERT_EQ(Pack({"--level", "5", "--codec", "sszl", "arcv", "apart.arcv", "in"}).exit_code, 0);
  EXPECT_TRUE(ReadBytes(Here("joined.arcv")) == ReadBytes(Here("apart.arcv")));
  RunResult dashed = Pack({"--", "counted", "dash.bin", "-dash.txt"});
  EXPECT_EQ(dashed.exit_code, 0) << dashed.err;
}

// The block the memory tests' inputs repeat: text, zeros and noise.
std::string LargeBlock() {
  std::string text = ReadBytes(BuiltProgram(KOBREX_SOURCE_DIR) + kSep + "README.md", "");
  std::mt19937 random(11);
  std::string noise(1u << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return Repeat(text, 5u << 20) + std::string(2u << 20, '\0') + noise;
}

std::string LargeInput(size_t size) { return Repeat(LargeBlock(), size); }

// Writes `block` repeated to `size` bytes, a piece at a time (the 32-bit
// test program cannot hold hundreds of MiB twice over).
bool WriteRepeated(const std::string& path, const std::string& block, uint64_t size) {
  FILE* file = OpenFile(path, "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (uint64_t at = 0; at < size && written; at += block.size()) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
    written = std::fwrite(block.data(), 1, count, file) == count;
  }
  return std::fclose(file) == 0 && written;
}

// True when the file holds exactly what WriteRepeated wrote.
bool HoldsRepeated(const std::string& path, const std::string& block, uint64_t size) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return false;
  std::string piece(block.size(), '\0');
  bool same = true;
  for (uint64_t at = 0; at < size && same; at += block.size()) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
    same = std::fread(&piece[0], 1, count, file) == count &&
           piece.compare(0, count, block, 0, count) == 0;
  }
  same = same && std::fgetc(file) == EOF;
  std::fclose(file);
  return same;
}

// On Linux under an address-space limit of a third of the file; on Windows
// a file larger than the 32-bit program could once hold three times over.
TEST_F(PackCliTest, LargeFilesArePackedInBoundedMemory) {
  if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer needs more address space";
  bool windows = kSep == '\\';
  uint64_t size = windows ? 300u << 20 : 150u << 20;
  std::string block = LargeBlock();
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteRepeated(Join(Here("in"), "large.bin"), block, size));
  ASSERT_TRUE(WriteBytes(Join(Here("in"), "small.txt"), "small"));
  RunLimits limits;
  limits.memory = 48u << 20;
  const std::vector<std::string> variants[] = {
      {"--level=1", "arcv", "level1.arcv", "in"},
      {"--codec=none", "counted", "stored.bin", "in"},
  };
  for (const std::vector<std::string>& args : variants) {
    RunResult run = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), args, elsewhere_, limits);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string out = Join(root_, "out");
    RunResult unpacked = Kobrex({Here(args[2]), out});
    EXPECT_EQ(unpacked.exit_code, 0);
    EXPECT_TRUE(HoldsRepeated(Join(out, "large.bin"), block, size)) << args[2];
    RemoveTree(out);
    std::remove(Here(args[2]).c_str());
  }
  EXPECT_FALSE(HasTemporaryFile(ListTree(elsewhere_)));
}

TEST_F(PackCliTest, TheSameArchiveWhateverTheNumberOfThreads) {
  std::string input = Join(root_, "input");
  MakeInputs(input);
  for (const char* layout : {"arcv", "counted"}) {
    std::string first;
    std::string first_list;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=5"}) {
      std::string archive = Here(std::string(layout) + threads + ".bin");
      RunResult run = Pack({threads, layout, archive, input});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      RunResult list = Pack({threads, "--list", layout, archive, input});
      ASSERT_EQ(list.exit_code, 0) << list.err;
      if (first.empty()) {
        first = ReadBytes(archive);
        first_list = list.out;
      }
      EXPECT_TRUE(ReadBytes(archive) == first) << layout << " " << threads;
      EXPECT_EQ(list.out, first_list) << layout << " " << threads;
    }
  }
}

// Large members are coded in segments of 1 MiB at once on every thread
// and joined: the archive is the same byte for byte whatever --threads
// says, and unpacks to its files, whatever stands where a segment ends.
TEST_F(PackCliTest, LargeMembersInSegmentsAreTheSameWhateverTheThreads) {
  const uint64_t kSegment = 1u << 20;
  std::string block = LargeBlock();  // 5 MiB of text, 2 of zeros, 1 of noise
  std::string text = block.substr(0, 4 * kSegment);
  std::string input = Join(root_, "large");
  ASSERT_TRUE(MakeFolder(input));
  const std::pair<const char*, std::string> files[] = {
      {"three.txt", text.substr(0, 3 * kSegment)},
      {"threeplus.txt", text.substr(0, 3 * kSegment + 1)},
      // Zeros from the middle of a segment to past the end of the next.
      {"zeros.bin", block.substr(5 * kSegment - kSegment / 2, 3 * kSegment)},
      {"noisetext.bin", block.substr(7 * kSegment) + text.substr(0, 2 * kSegment + 3)},
  };
  for (const auto& file : files) ASSERT_TRUE(WriteBytes(Join(input, file.first), file.second));
  for (const char* layout : {"arcv", "counted"}) {
    std::string first;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=3"}) {
      std::string archive = Here(std::string(layout) + threads + ".bin");
      RunResult run = Pack({threads, layout, archive, input});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      if (first.empty()) first = ReadBytes(archive);
      EXPECT_TRUE(ReadBytes(archive) == first) << layout << " " << threads;
    }
    EXPECT_LT(first.size(), 12 * kSegment * 3 / 4) << layout;  // coded, not stored
    std::string out = Join(root_, "out");
    RunResult unpacked = Kobrex({Here(std::string(layout) + "--threads=1.bin"), out});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.out;
    for (const auto& file : files) {
      EXPECT_TRUE(ReadBytes(Join(out, file.first)) == file.second) << layout << " " << file.first;
    }
    RemoveTree(out);
  }
}

#ifndef _WIN32

// What Linux lets a test make: links, pipes, sockets, names Windows refuses,
// address-space and file-size limits, signals at chosen moments.

TEST_F(PackCliTest, LinksAndSpecialFilesAreReportedAndLeftOut) {
  std::string in = Here("in");
  ASSERT_TRUE(MakeFolder(in));
  ASSERT_TRUE(MakeFolder(Here("outside")));
  ASSERT_TRUE(MakeFolder(Join(in, "sub")));
  ASSERT_TRUE(MakeFolder(Join(in, "empty")));
  ASSERT_TRUE(WriteBytes(Join(in, "a.txt"), "aaa"));
  ASSERT_TRUE(WriteBytes(Here("outside/secret.txt"), "not for the archive"));
  ASSERT_EQ(symlink(".", Join(in, "self").c_str()), 0);
  ASSERT_EQ(symlink("..", Join(in, "sub/up").c_str()), 0);
  ASSERT_EQ(symlink("../outside", Join(in, "ext").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", Join(in, "alias.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Join(in, "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Join(in, "pipe").c_str(), 0600), 0);
  // A device that never ends, where root may make one.
  bool device = mknod(Join(in, "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socket_path = Join(in, "sock");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A pipe that is opened blocks until a writer comes: the time limit ends
  // such a run instead of the test.
  auto pack = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"60", BuiltProgram(KOBREX_PACK_PROGRAM)});
    return RunProgram("/usr/bin/timeout", args, elsewhere_);
  };
  for (bool list : {true, false}) {
    RunResult run = list ? pack({"--list", "arcv", "pack.arcv", "in"})
                         : pack({"arcv", "pack.arcv", "in"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* says :
         {"in/self: a symbolic link, not followed, left out",
          "in/sub/up: a symbolic link, not followed, left out",
          "in/ext: a symbolic link, not followed, left out",
          "in/alias.txt: a symbolic link, not followed, left out",
          "in/dangling: a symbolic link, not followed, left out",
          "in/pipe: a named pipe, not a regular file, left out",
          "in/sock: a socket, not a regular file, left out",
          "in/empty: an empty folder, which the layouts cannot hold, left out"}) {
      EXPECT_TRUE(Says(run, says)) << says << "\n" << run.err;
    }
    if (device) EXPECT_TRUE(Says(run, "in/zero: a device, not a regular file, left out")) << run.err;
    if (list) EXPECT_EQ(run.out, "stored          3 ->          3  a_wxt\n");
  }
  close(sock);
  RunResult unpacked = Kobrex({Here("pack.arcv"), Join(root_, "out")});
  EXPECT_EQ(unpacked.exit_code, 0);
  EXPECT_EQ(ListTree(Join(root_, "out")), std::vector<std::string>({"a.txt"}));
  // Named on the command line, a link is followed, and one that leads
  // nowhere is reported with the system's reason.
  RunResult dangling = pack({"arcv", "other.arcv", "in/dangling", "in/alias.txt", "in/pipe"});
  EXPECT_EQ(dangling.exit_code, 1);
  EXPECT_TRUE(Says(dangling, "cannot read in/dangling: No such file or directory")) << dangling.err;
  EXPECT_TRUE(Says(dangling, "in/pipe: a named pipe, not a regular file, left out"))
      << dangling.err;
  EXPECT_TRUE(Says(dangling, "1 problem found; nothing was written")) << dangling.err;
  RunResult followed = pack({"arcv", "other.arcv", "in/alias.txt"});
  EXPECT_EQ(followed.exit_code, 0) << followed.err;
  // When every input is left out, no empty archive stands in for them.
  ASSERT_EQ(unlink(Here("other.arcv").c_str()), 0);
  for (std::vector<std::string> inputs :
       {std::vector<std::string>{"in/pipe"}, {"in/empty"}, {"in/sock", "in/empty"}}) {
    for (bool list : {true, false}) {
      std::vector<std::string> args = {"counted", "other.arcv"};
      if (list) args.insert(args.begin(), "--list");
      args.insert(args.end(), inputs.begin(), inputs.end());
      RunResult nothing = pack(args);
      std::string context = inputs[0] + (list ? " --list" : "");
      EXPECT_EQ(nothing.exit_code, 1) << context;
      EXPECT_TRUE(Says(nothing, "nothing to pack: every input was left out")) << nothing.err;
      EXPECT_TRUE(Says(nothing, "1 problem found; nothing was written")) << nothing.err;
      EXPECT_EQ(nothing.out, "") << context;
      EXPECT_FALSE(IsFile(Here("other.arcv"))) << context;
    }
  }
}

TEST_F(PackCliTest, NamesWindowsWouldChangeOrRefuseAreRefusedUnlessAllowed) {
  std::string in = Here("in");
  ASSERT_TRUE(MakeFolder(in));
  ASSERT_TRUE(MakeFolder(Join(in, "Sub")));
  const char* const refused[] = {"Readme.txt", "README.TXT", "b.",      "b",
                                 "con.txt",    "NUL",        "aux.h",   "LPT1.log",
                                 "what?.txt",  "tab\t.txt",  "x<y",     "sp ",
                                 "st*r",       "p|q",        "Sub/com9", "COM1.tar.gz"};
  for (const char* name : refused) ASSERT_TRUE(WriteBytes(Join(in, name), name)) << name;
  ASSERT_TRUE(WriteBytes(Join(in, "console.txt"), "a name that only begins like a device"));
  ASSERT_TRUE(WriteBytes(Join(in, "com10"), "no device either"));
  RunResult run = Pack({"counted", "pack.bin", "in"});
  EXPECT_EQ(run.exit_code, 1);
  // Readme.txt and README.TXT make one problem, b and b. two (b. alone).
  EXPECT_TRUE(Says(run, "14 problems found; nothing was written")) << run.err;
  for (const char* says : {"in/README.TXT and in/Readme.txt would unpack as README.TXT and "
                           "Readme.txt, one file on Windows",
                           "in/b.: Windows would not take the name b. (a full stop at its end)",
                           "in/con.txt: Windows would not take the name con.txt (the device name CON)",
                           "in/NUL: Windows would not take the name NUL (the device name NUL)",
                           "(the device name LPT1)", "(the device name COM9)",
                           "(the device name COM1)", "(the character ?)", "(a control character)",
                           "(the character <)", "(a blank at its end)", "(the character *)",
                           "(the character |)"}) {
    EXPECT_TRUE(Says(run, says)) << says << "\n" << run.err;
  }
  EXPECT_FALSE(Says(run, "console.txt")) << run.err;
  EXPECT_FALSE(Says(run, "com10")) << run.err;
  EXPECT_FALSE(IsFile(Here("pack.bin")));
  // Asked for, they are packed and come back on Linux.
  RunResult allowed = Pack({"--allow-any-name", "counted", "pack.bin", "in"});
  ASSERT_EQ(allowed.exit_code, 0) << allowed.err;
  RunResult unpacked = Kobrex({Here("pack.bin"), Join(root_, "out")});
  EXPECT_EQ(unpacked.exit_code, 0);
  EXPECT_EQ(ListTree(Join(root_, "out")).size(), 19u);  // Sub/ with them
  // A backslash is a separator to kobrex, in a folder or named directly.
  ASSERT_TRUE(WriteBytes(Here("back\\slash.txt"), "one name on Linux"));
  RunResult backslash = Pack({"--allow-any-name", "counted", "other.bin", "back\\slash.txt"});
  EXPECT_EQ(backslash.exit_code, 1);
  EXPECT_TRUE(Says(backslash, "a backslash in a file name would unpack as a folder"))
      << backslash.err;
  // Also after a UTF-8 character whose last bytes look like a code page 932
  // lead byte (ぁ is E3 81 81): in UTF-8 every 0x5C is a backslash.
  ASSERT_TRUE(MakeFolder(Here("utf8")));
  ASSERT_TRUE(WriteBytes(Here("utf8/\xe3\x81\x81\\x.txt"), "one name on Linux"));
  RunResult hidden = Pack({"counted", "hidden.bin", "utf8"});
  EXPECT_EQ(hidden.exit_code, 1);
  EXPECT_TRUE(Says(hidden, "a backslash in a file name would unpack as a folder")) << hidden.err;
}

// Stored unconverted, a UTF-8 name may end a component in a byte that leads
// a code page 932 pair (あ is E3 81 82): Windows would drop it or merge it
// with the full stop after it, and kobrex there refuses the member, so the
// packer refuses it too unless told to pack any name.
TEST_F(PackCliTest, RawNamesWindowsWouldReadAsAnotherNameAreRefusedUnlessAllowed) {
  ASSERT_TRUE(MakeFolder(Here("raw")));
  ASSERT_TRUE(WriteBytes(Here("raw/\xe3\x81\x82.txt"), "cut short"));
  ASSERT_TRUE(WriteBytes(Here("raw/\xe3\x81\x81x.txt"), "whole pairs"));  // E3 81, 81 78
  RunResult run = Pack({"--raw-names", "counted", "raw.bin", "raw"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, "raw/\xe3\x81\x82.txt: Windows would not take the name \xe3\x81\x82.txt "
                        "(a double-byte character cut short)"))
      << run.err;
  EXPECT_TRUE(Says(run, "1 problem found; nothing was written")) << run.err;
  EXPECT_FALSE(IsFile(Here("raw.bin")));
  RunResult allowed = Pack({"--raw-names", "--allow-any-name", "counted", "raw.bin", "raw"});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
}

TEST_F(PackCliTest, UnreadableFilesAreReportedWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Here("in/closed.txt"), "closed"));
  ASSERT_EQ(chmod(Here("in/closed.txt").c_str(), 0), 0);
  RunResult run = Pack({"arcv", "pack.arcv", "in"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Says(run, "cannot read in/closed.txt: Permission denied")) << run.err;
}

TEST_F(PackCliTest, RunningOutOfMemoryEndsCleanly) {
  if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer needs more address space";
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Here("in/large.bin"), LargeInput(6u << 20)));
  for (int k = 0; k < 40; ++k) {
    ASSERT_TRUE(WriteBytes(Here("in/small" + std::to_string(k)), LargeInput(100000 + 5000 * k)));
  }
  // Under each limit the run either succeeds or says what it could not do,
  // and leaves nothing behind.
  std::vector<std::string> before = ListTree(elsewhere_);
  int packed = 0;
  int refused = 0;
  for (uint64_t megabytes : {8, 10, 12, 14, 16, 20, 24, 32, 48}) {
    RunLimits limits;
    limits.memory = megabytes << 20;
    RunResult run = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), {"-f", "arcv", "pack.arcv", "in"},
                               elsewhere_, limits);
    bool said = Says(run, "memory");
    EXPECT_TRUE(run.exit_code == 0 || (run.exit_code == 1 && said))
        << megabytes << " MiB: " << run.exit_code << " " << run.err;
    packed += run.exit_code == 0 ? 1 : 0;
    refused += run.exit_code == 1 ? 1 : 0;
    EXPECT_FALSE(HasTemporaryFile(ListTree(elsewhere_))) << megabytes << " MiB";
    std::remove(Here("pack.arcv").c_str());
  }
  EXPECT_GT(packed, 0) << "no limit was wide enough: the test proves little";
  EXPECT_GT(refused, 0) << "no limit was narrow enough: the test proves little";
}

TEST_F(PackCliTest, RunningOutOfDiskEndsCleanly) {
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Here("in/large.bin"), LargeInput(6u << 20)));
  ASSERT_TRUE(WriteBytes(Here("in/small.txt"), "small"));
  std::vector<std::string> before = ListTree(elsewhere_);
  RunLimits disk;
  disk.file_size = 1u << 20;
  RunResult full = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM), {"arcv", "pack.arcv", "in"},
                              elsewhere_, disk);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_TRUE(Says(full, "cannot write pack.arcv: File too large")) << full.err;
  EXPECT_EQ(ListTree(elsewhere_), before) << "nothing left behind";
}

TEST_F(PackCliTest, AnOutWithTheLongestNameTheFileSystemTakesIsWritten) {
  // The temporary archive is named in OUT's folder apart from OUT's own
  // name: OUT may have the 255 bytes a Linux name can.
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Here("in/a.txt"), "aaa"));
  std::string out(255, 'q');
  RunResult run = Pack({"arcv", out, "in"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(Here(out)).substr(0, 4), "ARCV");
  EXPECT_FALSE(HasTemporaryFile(ListTree(elsewhere_)));
}

class PackSignalTest : public PackCliTest, public testing::WithParamInterface<int> {};

// The signal comes the moment the temporary archive shows, again and again:
// any moment at which the file exists unknown to the handler shows as a
// file left behind.
TEST_P(PackSignalTest, NoTemporaryArchiveIsEverLeftBehind) {
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Here("in/large.txt"), LargeInput(3u << 20)));
  ASSERT_TRUE(WriteBytes(Here("pack.arcv"), "the archive that was there"));
  int signal_number = GetParam();
  // Runs go on until enough were interrupted: one that finished before its
  // signal landed (a rare exception, 3 MiB being coded) shows nothing.
  const int kWanted = signal_number == SIGINT || signal_number == SIGTERM ? 200 : 50;
  int interrupted = 0;
  CreationWatch watch(elsewhere_);
  ASSERT_GE(watch.fd, 0);
  int k = 0;
  for (; k < 4 * kWanted && interrupted < kWanted; ++k) {
    int process = StartProgram(BuiltProgram(KOBREX_PACK_PROGRAM), {"-f", "arcv", "pack.arcv", "in"},
                               elsewhere_);
    bool shown = watch.WaitFor(
        [](const std::string& name) { return name.find("~kb") != std::string::npos; });
    bool by_signal = false;
    int status = FinishProgram(process, signal_number, &by_signal);
    ASSERT_TRUE(shown) << "run " << k << ": the temporary archive never showed";
    std::vector<std::string> tree = ListTree(elsewhere_);
    ASSERT_FALSE(HasTemporaryFile(tree)) << "run " << k << " ended with " << status;
    ASSERT_EQ(tree, std::vector<std::string>({"in/", "in/large.txt", "pack.arcv"}));
    ASSERT_TRUE(status == 128 + signal_number || status == 0) << status;
    if (status == 0) {
      // Finished before the signal: the new archive, whole.
      ASSERT_EQ(ReadBytes(Here("pack.arcv")).substr(0, 4), "ARCV");
      ASSERT_TRUE(WriteBytes(Here("pack.arcv"), "the archive that was there"));
    } else {
      ++interrupted;
      ASSERT_TRUE(by_signal) << "run " << k;
      ASSERT_EQ(ReadBytes(Here("pack.arcv")), "the archive that was there");
    }
  }
  EXPECT_EQ(interrupted, kWanted) << "only " << interrupted << " of " << k
                                  << " runs were interrupted: the test proves little";
}

// Another program makes OUT while the archive is being written: the check
// at the start found nothing there, and the archive must still never
// replace it without -f. The packer is held still the moment its temporary
// archive shows, so that OUT surely appears before the end.
TEST_F(PackCliTest, AnOutThatAppearsWhileTheArchiveIsWrittenIsNeverReplaced) {
  ASSERT_TRUE(MakeFolder(Here("in")));
  ASSERT_TRUE(WriteBytes(Here("in/large.txt"), LargeInput(3u << 20)));
  ASSERT_EQ(Pack({"arcv", "original.arcv", "in"}).exit_code, 0);
  ASSERT_EQ(Kobrex({Here("original.arcv"), Here("unpacked")}).exit_code, 0);
  ASSERT_TRUE(WriteBytes(Here("unpacked/large.txt"), LargeInput(3u << 20) + "changed"));
  const std::vector<std::string> runs[] = {
      {"arcv", "pack.arcv", "in"},
      {"--from", "original.arcv", "pack.arcv", "unpacked"},
      {"-f", "arcv", "pack.arcv", "in"},
      {"-f", "--from", "original.arcv", "pack.arcv", "unpacked"},
  };
  CreationWatch watch(elsewhere_);
  ASSERT_GE(watch.fd, 0);
  for (const std::vector<std::string>& args : runs) {
    bool force = args[0] == "-f";
    std::string context = args[0] + " " + args[1];
    std::remove(Here("pack.arcv").c_str());
    int process = StartProgram(BuiltProgram(KOBREX_PACK_PROGRAM), args, elsewhere_);
    bool shown = watch.WaitFor(
        [](const std::string& name) { return name.compare(0, 4, ".~kb") == 0; });
    kill(process, SIGSTOP);
    bool made_first = !IsFile(Here("pack.arcv")) &&
                      WriteBytes(Here("pack.arcv"), "another program's file");
    kill(process, SIGCONT);
    int status = FinishProgram(process, 0);
    ASSERT_TRUE(shown) << context;
    ASSERT_TRUE(made_first) << context << ": the archive was placed before it was held still";
    EXPECT_FALSE(HasTemporaryFile(ListTree(elsewhere_))) << context;
    if (force) {
      EXPECT_EQ(status, 0) << context;
      EXPECT_EQ(ReadBytes(Here("pack.arcv")).substr(0, 4), "ARCV") << context;
    } else {
      EXPECT_EQ(status, 1) << context;
      EXPECT_EQ(ReadBytes(Here("pack.arcv")), "another program's file") << context;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PackSignals, PackSignalTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM),
                         [](const testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case SIGINT: return "Interrupt";
                             case SIGTERM: return "Terminate";
                             case SIGHUP: return "HangUp";
                             case SIGUSR1: return "UserSignal1";
                             case SIGALRM: return "Alarm";
                             default: return "Quit";
                           }
                         });

#endif  // _WIN32

}  // namespace
