// Members too large to be decoded whole: decoded a window at a time while
// the windows before are written, they still come out byte for byte, with
// the lines, files and order of a run that does one thing at a time.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "cli_fixture.h"
#include "expected_texts.h"
#include "test_support.h"

namespace {

using Tree = std::vector<std::string>;

// Standard output's lines, without their line ends.
std::vector<std::string> LinesOf(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t length = end - start;
    if (length > 0 && out[end - 1] == '\r') --length;
    lines.push_back(out.substr(start, length));
  }
  return lines;
}

struct PackedFile {
  std::string name;
  std::string bytes;
};

// Small members (written by the output thread) around large ones of many
// windows, one of them not a whole number of windows, and one between the
// small members' limit and a window's size.
std::vector<PackedFile> MixedFiles() {
  return {{"a.txt", WordSoup(3000, 1)},
          {"b.big", WordSoup((5u << 20) + 4321, 2)},
          {"c.mid", WordSoup(700u << 10, 3)},
          {"d.txt", WordSoup(100, 4)},
          {"e.big", WordSoup(3u << 20, 5)}};
}

class LargeMemberTest : public ArchiveCliTest {
 protected:
  // Packs `files` (from the folder "files") into "pack.bin" of `layout`.
  void Pack(const std::string& layout, const std::vector<PackedFile>& files) {
    RemoveTree(InWork("files"));
    ASSERT_TRUE(MakeFolder(InWork("files")));
    for (const PackedFile& file : files) {
      ASSERT_TRUE(WriteBytes(InWork("files/" + file.name), file.bytes));
    }
    std::remove(InWork("pack.bin").c_str());
    RunResult packed = RunProgram(BuiltProgram(KOBREX_PACK_PROGRAM),
                                  {"-q", layout, "pack.bin", "files"}, work_);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
  }

  // The member's line, coded: its name, some stored size, its decoded size
  // and what ends it.
  static bool IsCodedLine(const std::string& line, const std::string& name, size_t size,
                          const std::string& end) {
    std::string start = Out(name) + ". ";
    std::string tail = " bytes -> " + std::to_string(size) + " bytes." + end;
    return line.compare(0, start.size(), start) == 0 && line.size() > start.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(LargeMemberTest, LargeMembersComeOutWholeInTheirPlaceForBothLayouts) {
  const std::vector<PackedFile> files = MixedFiles();
  for (const char* layout : {"arcv", "counted"}) {
    SCOPED_TRACE(layout);
    Pack(layout, files);
    RemoveTree(InWork("out"));
    RunResult run = Kobrex({"pack.bin", "out"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::vector<std::string> lines = LinesOf(run.out);
    ASSERT_EQ(lines.size(), 2 + files.size()) << run.out;
    for (size_t k = 0; k < files.size(); ++k) {
      EXPECT_TRUE(IsCodedLine(lines[2 + k], files[k].name, files[k].bytes.size(), "ok"))
          << lines[2 + k];
      EXPECT_TRUE(OutFile(files[k].name) == files[k].bytes) << files[k].name;
    }
    EXPECT_EQ(OutTree(), Tree({"a.txt", "b.big", "c.mid", "d.txt", "e.big"}));
  }
}

}  // namespace
