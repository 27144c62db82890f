// The destination prefix on this build's platform layer: the separator it
// appends and the lengths it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/destination.h"
#include "cli/startup.h"
#include "common/max_path.h"
#include "platform/process.h"

namespace {

struct PrefixCase {
  const char* name;
  std::string dest_dir;
  bool fits;
  std::string posix_prefix;    // the prefix on Linux
  std::string windows_prefix;  // the prefix on Windows
};

class PrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixTest, MakesThePrefix) {
  const PrefixCase& c = GetParam();
  char prefix[kMaxPathBytes + 16];
  std::memset(prefix, 'x', sizeof prefix);
  EXPECT_EQ(MakeDestinationPrefix(c.dest_dir.c_str(), prefix), c.fits);
  EXPECT_LT(std::strlen(prefix), kMaxPathBytes);
  std::string expected = kNativeSeparator == '/' ? c.posix_prefix : c.windows_prefix;
  EXPECT_EQ(std::string(prefix), expected);
}

const std::string k258(258, 'd');
const std::string k259(259, 'd');
const std::string kHyou = "\x95\x5c";  // 表 in code page 932: its second byte is 0x5C
// 表 in UTF-8, as Windows's paths spell it: three bytes, two in code page 932,
// by which the path limit counts.
std::string Hyou(size_t count) {
  std::string text;
  for (size_t k = 0; k < count; ++k) text += "\xE8\xA1\xA8";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, PrefixTest,
    testing::Values(PrefixCase{"Relative", "out", true, "out/", "out\\"},
                    PrefixCase{"EndsInSlash", "out/", true, "out/", "out/\\"},
                    PrefixCase{"EndsInBackslash", "out\\", true, "out\\", "out\\"},
                    PrefixCase{"Absolute", "/abs/out", true, "/abs/out/", "/abs/out\\"},
                    PrefixCase{"Drive", "C:\\out\\sub", true, "C:\\out\\sub/", "C:\\out\\sub\\"},
                    // Linux keeps a path's bytes, which may be code page 932;
                    // Windows's are UTF-8, where that 0x5C separates.
                    PrefixCase{"TrailByteIsNoSeparator", kHyou, true, kHyou + "/", kHyou},
                    // 129 double-byte characters: 258 in code page 932, 387 in UTF-8.
                    PrefixCase{"DoubleByteCharactersCountTwo", Hyou(129), kNativeSeparator == '\\',
                               "", Hyou(129) + "\\"},
                    PrefixCase{"NoRoomForSeparatorAfterDoubleBytes", Hyou(129) + "d", false, "", ""},
                    // UTF-8 あ (E3 81 82) ends in a byte that leads a pair
                    // in code page 932, but never with '/'.
                    PrefixCase{"Utf8FolderEndingInSlash", "/abs/\xE3\x81\x82/", true,
                               "/abs/\xE3\x81\x82/", "/abs/\xE3\x81\x82/\\"},
                    PrefixCase{"Utf8Folder", "/abs/new\xE3\x81\x82", true,
                               "/abs/new\xE3\x81\x82/", "/abs/new\xE3\x81\x82\\"},
                    PrefixCase{"EmptyIsNone", "", true, "", ""},
                    PrefixCase{"LongestWithoutSeparator", k258, true, k258 + "/", k258 + "\\"},
                    PrefixCase{"LongestWithSeparator", k258 + "\\", true, k258 + "\\", k258 + "\\"},
                    PrefixCase{"NoRoomForSeparator", k259, false, "", ""},
                    PrefixCase{"FarTooLong", std::string(4000, 'd'), false, "", ""}),
    [](const testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

}  // namespace
