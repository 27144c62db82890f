// kobrex-list run as a user runs it: its listing agrees with what kobrex
// prints and writes for the same archive, and its output is exact.
#include <algorithm>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "test_support.h"

namespace {

// Fixture that runs the built kobrex-list with the work folder as its working directory, beside
// the kobrex runs that ArchiveCliTest offers.
class ListCliTest : public ArchiveCliTest {
 protected:
  // Returns kobrex-list's standard output, standard error and exit code for `args`, so each test
  // checks all three from one call.
  RunResult List(const std::vector<std::string>& args) {
    return RunProgram(BuiltProgram(KOBREX_LIST_PROGRAM), args, work_);
  }
};

// The values of every `"key": ` field in the JSON text, in order: strings
// without their quotes, numbers and null as written.
std::vector<std::string> Fields(const std::string& json, const std::string& key) {
  // The search pattern starts with a quote, so the key "name" does not also match "stored_name" or
  // "name_hex".
  std::vector<std::string> values;
  std::string wanted = "\"" + key + "\": ";
  // The next search starts one past the last match, so every occurrence is found in the order the
  // members are printed.
  for (size_t at = json.find(wanted); at != std::string::npos; at = json.find(wanted, at + 1)) {
    size_t start = at + wanted.size();
    size_t end;
    if (json[start] == '"') {
      ++start;
      end = json.find('"', start);
    } else {
      end = json.find_first_of(",}", start);
    }
    values.push_back(json.substr(start, end - start));
  }
  return values;
}

// Turns pairs of hex digits into bytes, so "4572" becomes "Er". A lone trailing digit is dropped,
// because the loop needs two digits left.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  }
  return bytes;
}

// Both streams are shared by several archives below. In a counted archive, kWp16Abab declared as
// 12 bytes fits its coded data exactly; 16 leaves the data short and 5 leaves data over, as the
// warnings test shows.
const std::string kSszlAbab = SszlStream(5, 8, Hex("03 41 42 EE F3"));
const std::string kWp16Abab = Hex("57 70 31 36 0C 00 00 00 01 00 00 00 41 42 23 00");

// `what` labels the archive in SCOPED_TRACE so that a failure names the case. `archive` holds the
// whole file's bytes.
struct ArchiveCase {
  const char* what;
  std::string archive;
};

// The two samples are read from the source tree's samples folder. Every other archive is built
// here to exercise one kind of verdict or name.
std::vector<ArchiveCase> Archives() {
  std::string samples = Join(KOBREX_SOURCE_DIR, "samples");
  std::string ff = Hex("FF FF FF FF");
  return {
      {"the ARCV sample", ReadBytes(Join(samples, "sample.arcv"))},
      {"the counted sample", ReadBytes(Join(samples, "sample.counted"))},
      {"ARCV: coded, stored, rewritten and Shift-JIS names",
       ArcvArchiveOf({{"abab_wxt", kSszlAbab},
                      {"plain", "just bytes"},
                      {"no_output", SszlStream(4, 0, "abcd")},
                      {"dir\\" + Hex("82 A0") + "_font", "x"},
                      {"two_dots_wxt", "y"}})},
      {"ARCV: bad names, bytes outside, an output too large",
       ArcvArchive(5,
                   {{320, 4, "good_wxt"},
                    {320, 4, "..\\evil_wxt"},
                    {0xFFFFFF00, 4, "far_wxt"},
                    {324, 25, "huge_wxt"},
                    {320, 4, "c:x_wxt"}},
                   "good" + SszlStream(9, 0xFFFFF001, Hex("FF 41 42 43 44 45 46 47 48")))},
      {"counted: coded, stored, zeros after the data, cut short",
       CountedArchiveOf({{"a.bin", kWp16Abab, 12},
                         {"stored.txt", "stored bytes", 99},
                         {"longer.bin", kWp16Abab, 16},
                         {"shorter.bin", kWp16Abab, 5}})},
      {"counted: bad names, bytes outside, an output too large",
       CountedArchive(4,
                      {{"ok.bin", 160, 4, 4},
                       {"../up.bin", 160, 4, 4},
                       {"far.bin", 1000, 4, 4},
                       {"huge.bin", 164, 16, 0x80000000}},
                      "good" + kWp16Abab)},
      {"counted: a directory past the end", CountedArchive(1000, {}, "")},
      {"counted: names Windows would not keep, and their neighbours",
       CountedArchiveOf({{"x", "1", 0},
                         {"x.", "2", 0},
                         {"sub.\\f", "3", 0},
                         {"a ", "4", 0},
                         {"Con.txt", "5", 0},
                         {"dir\\lpt1", "6", 0},
                         {"a?b", "7", 0},
                         {"x..y", "8", 0},
                         {"CONSOLE", "9", 0},
                         {"COM0", "10", 0},
                         {"aux1.txt", "11", 0}})},
      {"counted: paths that meet, a file where a folder goes and the reverse",
       CountedArchiveOf({{"a", "1", 0},
                         {"a\\b", "2", 0},
                         {"c\\d", "3", 0},
                         {"c", kWp16Abab, 8},
                         {"g\\h\\i", "4", 0},
                         {"g\\h", "5", 0},
                         {"g\\h\\j", "6", 0},
                         {"E", "7", 0},
                         {"e\\f", "8", 0},
                         {"k\\l", "9", 0},
                         {"k\\l\\m", "10", 0},
                         // Ⅰ, then ⅰ as a folder: one name on Windows.
                         {Hex("87 54"), "11", 0},
                         {Hex("FA 40") + "\\f", "12", 0}})},
  };
}

// For every archive, kobrex-list --test --json predicts kobrex's lines, its
// exit status and the files it writes.
TEST_F(ListCliTest, TestVerdictsAndNamesAreWhatKobrexDoes) {
  // For each archive, kobrex runs first and kobrex-list --test --json second, and the two exit
  // codes must agree.
  for (const ArchiveCase& c : Archives()) {
    SCOPED_TRACE(c.what);
    RemoveTree(InWork("out"));
    RunResult unpacked = Unpack(c.archive);
    RunResult listed = List({"--test", "--json", "pack.bin"});
    EXPECT_EQ(listed.exit_code, unpacked.exit_code);
    // Expected lines are built from name_hex, not name, because kobrex prints a member's name as
    // its raw bytes.
    std::vector<std::string> names = Fields(listed.out, "name_hex");
    // The files' names: the bytes on Windows; on Linux the UTF-8 reading
    // of them, as kobrex makes its file names there.
    std::vector<std::string> file_names = Fields(listed.out, "name");
    std::vector<std::string> codecs = Fields(listed.out, "codec");
    std::vector<std::string> stored = Fields(listed.out, "stored_size");
    std::vector<std::string> decoded = Fields(listed.out, "decoded_size");
    std::vector<std::string> verdicts = Fields(listed.out, "verdict_hex");
    // Every member must carry a codec and a verdict, or the loop below would index past the end of
    // those vectors.
    ASSERT_EQ(codecs.size(), names.size());
    ASSERT_EQ(verdicts.size(), names.size());
    // kobrex's output opens with its version line and the extraction line, then one line per
    // member.
    std::string lines = "kobrex ver.0.1\nExtract pack.bin to " + Out("") + ".\n";
    std::vector<std::string> files;
    // "Error : 書き込みに失敗 " (write failed), which comes after the sizes.
    const std::string write_failed = "Error : \x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94\x73 ";
    for (size_t k = 0; k < names.size(); ++k) {
      std::string name = FromHex(names[k]);
      std::string verdict = FromHex(verdicts[k]);
      // A verdict about the member's path names it below no destination;
      // kobrex names it below its own.
      std::string bare = " " + name + ".";
      // Example: a verdict ending in " ..\evil_wxt." has that tail rewritten to " " +
      // Out("..\evil_wxt") + ".". A verdict that only equals the bare tail is left unchanged,
      // because the test needs it to be strictly longer.
      if (verdict.size() > bare.size() &&
          verdict.compare(verdict.size() - bare.size(), bare.size(), bare) == 0) {
        verdict.replace(verdict.size() - bare.size(), bare.size(), " " + Out(name) + ".");
      }
      // Only members that were decoded, those marked ok or failing at the write, show " -> N
      // bytes." after their stored size. A stored member, or one rejected before decoding, ends
      // its sizes with "." alone. The verdict then follows with no space, as in Out(name) + ". 21
      // bytes -> 8 bytes.ok".
      bool decoded_before = verdict == "ok" || verdict.compare(0, write_failed.size(), write_failed) == 0;
      lines += Out(name) + ". " + stored[k] + " bytes";
      lines += decoded_before && codecs[k] != "stored" ? " -> " + decoded[k] + " bytes." : ".";
      lines += verdict + "\n";
      // Members with any other verdict appear in kobrex's output but never among the written
      // files.
      if (verdict != "ok") continue;
#ifndef _WIN32
      // On Linux the file name is the UTF-8 "name" field. Fields keeps that field's JSON escapes,
      // so doubled backslashes are collapsed back into single ones before the path is split.
      name = file_names[k];
      for (size_t at; (at = name.find("\\\\")) != std::string::npos;) name.replace(at, 2, "\\");
#endif
      // Backslashes become slashes, the separator in which OutTree's entries are compared.
      for (char& byte : name) {
        if (byte == '\\') byte = '/';
      }
      files.push_back(name);
    }
    // Only the first error_hex is used. It is a whole-archive error that kobrex prints after all
    // the member lines.
    std::vector<std::string> directory = Fields(listed.out, "error_hex");
    if (!directory.empty()) lines += FromHex(directory[0]) + "\n";
    EXPECT_EQ(unpacked.out, Lines(lines));
    std::vector<std::string> written;
    // Entries ending in '/' are folders, and only files are compared.
    for (const std::string& entry : OutTree()) {
      if (entry.back() != '/') written.push_back(entry);
    }
    // Sorting makes the comparison independent of the archive's member order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(written, files);
  }
}

// Offsets follow from the sizes: 256, then 256 + 21 = 277, then 277 + 1 = 278, and the file size
// is 278 + 6 = 284. The totals row adds 21 + 1 + 6 = 28 stored bytes and 8 + 6 = 14 decoded bytes,
// because the rejected member has no decoded size.
TEST_F(ListCliTest, TextAndJsonOfASmallArchive) {
  ASSERT_TRUE(WriteBytes(
      InWork("small.bin"),
      ArcvArchiveOf(
          {{"abab_wxt", kSszlAbab}, {"..\\up", "x"}, {Hex("83 65 FF") + "_font", "stored"}})));
  RunResult text = List({"small.bin"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(
      text.out,
      Lines("small.bin: arcv, 3 entries, 284 bytes\n"
            "index  codec       stored      decoded       offset  name\n"
            "    0  sszl            21            8          256  abab.txt (stored as abab_wxt)\n"
            "    1  -                1            -          277  ..\\up: Error : "
            "\x95\x73\x90\xb3\x82\xc8\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xc5\x82\xb7.\n"
            "    2  stored           6            6          278  \x83\x65\xff.font (stored as "
            "\x83\x65\xff_font)\n"
            "                       28           14               3 members\n"));
  RunResult tested = List({"--test", "small.bin"});
  EXPECT_EQ(tested.exit_code, 1);
  EXPECT_NE(tested.out.find("abab.txt (stored as abab_wxt): ok"), std::string::npos);
  RunResult json = List({"--json", "small.bin"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(
      json.out,
      Lines("{\"archive\": \"small.bin\", \"archive_hex\": \"736d616c6c2e62696e\", \"layout\": "
            "\"arcv\", \"entry_count\": 3, \"size\": 284, \"members\": [\n"
            "  {\"index\": 0, \"codec\": \"sszl\", \"stored_size\": 21, \"decoded_size\": 8, "
            "\"offset\": 256, \"name\": \"abab.txt\", \"name_hex\": \"616261622e747874\", "
            "\"stored_name\": \"abab_wxt\", \"stored_name_hex\": \"616261625f777874\"},\n"
            "  {\"index\": 1, \"codec\": null, \"stored_size\": 1, \"decoded_size\": null, "
            "\"offset\": 277, \"name\": \"..\\\\up\", \"name_hex\": \"2e2e5c7570\", "
            "\"stored_name\": \"..\\\\up\", \"stored_name_hex\": \"2e2e5c7570\", \"verdict\": "
            "\"Error : \xe4\xb8\x8d\xe6\xad\xa3\xe3\x81\xaa\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4"
            "\xe3\x83\xab\xe5\x90\x8d\xe3\x81\xa7\xe3\x81\x99.\", \"verdict_hex\": "
            "\"4572726f72203a20957390b382c8837483408343838b96bc82c582b72e\"},\n"
            "  {\"index\": 2, \"codec\": \"stored\", \"stored_size\": 6, \"decoded_size\": 6, "
            "\"offset\": 278, \"name\": \"\xe3\x83\x86\\ufffd.font\", \"name_hex\": "
            "\"8365ff2e666f6e74\", \"stored_name\": \"\xe3\x83\x86\\ufffd_font\", "
            "\"stored_name_hex\": \"8365ff5f666f6e74\"}\n"
            "]}\n"));
}

TEST_F(ListCliTest, ArchivesThatCannotBeListedAreNamedWithTheReason) {
  std::string sample = ReadBytes(Join(Join(KOBREX_SOURCE_DIR, "samples"), "sample.arcv"));
  // The truncation message below quotes 1,580, so the test checks first that the sample still has
  // that size.
  ASSERT_EQ(sample.size(), 1580u);
  ASSERT_TRUE(WriteBytes(InWork("cut.arcv"), sample.substr(0, 1000)));
  // A counted header of 100 entries in a file of 300 bytes.
  ASSERT_TRUE(WriteBytes(InWork("short.bin"), Hex("64 00 00 00 2C 01 00 00 00 00 00 00 00 00 00 00") +
                                                 std::string(284, 'x')));
  ASSERT_TRUE(WriteBytes(InWork("junk.bin"), std::string(64, 'j')));
  ASSERT_TRUE(MakeFolder(InWork("folder")));
  const struct {
    const char* archive;
    std::string says;
  } cases[] = {
      {"cut.arcv", "kobrex-list: cut.arcv is truncated: its header says 1,580 bytes, the file has "
                   "1,000\n"},
      {"short.bin", "kobrex-list: short.bin is truncated: its directory needs 3,616 bytes, the "
                    "file has 300\n"},
      {"junk.bin", "kobrex-list: junk.bin is not an archive of a known layout\n"},
      {"folder", "kobrex-list: cannot open folder: Is a directory\n"},
      {"missing.arcv", "kobrex-list: cannot open missing.arcv: No such file or directory\n"},
  };
  // Every case is a failure to list: it exits 1 and the reason goes to standard error, prefixed
  // with the program's name.
  for (const auto& c : cases) {
    RunResult run = List({c.archive});
    EXPECT_EQ(run.exit_code, 1) << c.archive;
    EXPECT_EQ(run.err, Lines(c.says)) << c.archive;
  }
}

#ifdef _WIN32
TEST_F(ListCliTest, ArgumentsAreTakenAsTypedWhateverTheCodePage) {
  // café.bin beside cafe.bin, the archive a best fit would list.
  ASSERT_TRUE(WriteBytes(InWork("cafe.bin"), CountedArchiveOf({{"wrong.txt", "x", 0}})));
  // The wide-character path puts the é into the file name itself. A lossy conversion to the code
  // page would turn the argument into cafe.bin and so list wrong.txt.
  ASSERT_TRUE(WriteWide(Wide(work_) + L"\\caf\u00e9.bin", CountedArchiveOf({{"right.txt", "x", 0}})));
  RunResult run = RunProgramWide(Wide(BuiltProgram(KOBREX_LIST_PROGRAM)), {L"--json", L"caf\u00e9.bin"},
                                 Wide(work_));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The archive name comes back in JSON as UTF-8, whatever the console's code page.
  EXPECT_NE(run.out.find("\"archive\": \"caf\xc3\xa9.bin\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("right.txt"), std::string::npos) << run.out;
}
#endif

#ifndef _WIN32
TEST_F(ListCliTest, JsonGivesTheArchivePathAsTheUserTypedIt) {
  // A Linux path is UTF-8 (the é), with a byte that is no UTF-8 at all: the
  // JSON string must not read the path as code page 932, whose decoding of
  // the é would be two other characters.
  const std::string name = "caf\xc3\xa9-\xff.bin";
  ASSERT_TRUE(WriteBytes(InWork(name), CountedArchiveOf({{"a.txt", "abc", 0}})));
  RunResult json = List({"--json", name});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(
      json.out.substr(0, json.out.find(", \"layout\"")),
      "{\"archive\": \"caf\xc3\xa9-\\ufffd.bin\", \"archive_hex\": \"636166c3a92dff2e62696e\"");
}
#endif

TEST_F(ListCliTest, CommandLine) {
  RunResult help = List({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: kobrex-list [--test] [--json] ARCHIVE...", 0), 0u);
  RunResult version = List({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, Lines("kobrex-list 0.1\n"));
  struct Wrong {
    std::vector<std::string> args;
    std::string says;
  };
  // Each usage error exits 2 and ends with the same --help hint.
  for (const Wrong& wrong :
       std::vector<Wrong>{{{}, "no archive given"},
                          {{"--tset", "a"}, "unknown option '--tset'"},
                          {{"--json=1", "a"}, "option '--json' takes no value"},
                          {{""}, "an archive's name is empty"}}) {
    RunResult run = List(wrong.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, Lines("kobrex-list: " + wrong.says +
                             "\nTry 'kobrex-list --help' for more information.\n"));
  }
  // An archive of no known layout is named; the others are still listed.
  ASSERT_TRUE(WriteBytes(InWork("junk.bin"), "not an archive at all"));
  ASSERT_TRUE(WriteBytes(InWork("good.bin"), ArcvArchiveOf({{"a_wxt", "a"}})));
  // "--" ends the options, so "-absent" is taken as an archive name. One unreadable archive does
  // not stop the listing of the others, but it sets the exit code to 1.
  RunResult mixed = List({"junk.bin", "good.bin", "--", "-absent"});
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(mixed.err, Lines("kobrex-list: junk.bin is not an archive of a known layout\n"
                             "kobrex-list: cannot open -absent: No such file or directory\n"));
  EXPECT_NE(mixed.out.find("a.txt (stored as a_wxt)"), std::string::npos);
}

}  // namespace

namespace {

// What kobrex accepts silently and --test reports: coded data that ends
// early (zeros make up the rest) and coded data left over.
TEST_F(ListCliTest, TestWarnsOfCodedDataThatDoesNotFitItsSize) {
  ASSERT_TRUE(WriteBytes(
      InWork("arcv.bin"),
      ArcvArchiveOf({{"exact_wxt", kSszlAbab},
                     {"cut_wxt", SszlStream(3, 10, Hex("FF 41 42"))},
                     {"more_wxt", SszlStream(20, 8, Hex("03 41 42 EE F3") + "coded left over")}})));
  ASSERT_TRUE(WriteBytes(InWork("counted.bin"), CountedArchiveOf({{"exact.bin", kWp16Abab, 12},
                                                                  {"longer.bin", kWp16Abab, 16},
                                                                  {"shorter.bin", kWp16Abab, 5}})));
  // Warnings alone leave the exit code at 0.
  RunResult run = List({"--test", "--json", "arcv.bin", "counted.bin"});
  EXPECT_EQ(run.exit_code, 0);
  // One array per member, in order across both archives: the three ARCV members first, then the
  // three counted ones. An exact fit gives [].
  EXPECT_EQ(Fields(run.out, "warnings"),
            (std::vector<std::string>{
                "[]",
                "[\"coded data ends before the declared size (8 bytes; the rest is zeros)\"]",
                "[\"coded data goes on past the declared size\"]",
                "[]",
                "[\"coded data ends before the declared size (12 bytes; the rest is zeros)\"]",
                "[\"coded data goes on past the declared size\"]",
            }));
}

}  // namespace
