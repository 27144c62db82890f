// The fuzzers' reused buffers must catch a read past the size a run asked
// for as a buffer of that size would: under AddressSanitizer the byte just
// past each region dies, whatever sizes came before it.
#include "reused_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

uint8_t ReadAt(const uint8_t* region, size_t at) {
  return *static_cast<const volatile uint8_t*>(region + at);
}

struct Sizes {
  std::vector<size_t> before;  // the sizes asked for first
  size_t size;                 // then this one, whose end is read past
};

TEST(ReusedBufferTest, HandsOutTheSizeAskedForFilled) {
  ReusedBuffer buffer;
  for (size_t size : {100, 13, 21, 0, 5000}) {
    uint8_t* region = ExactRegion(&buffer, size, 0x5A);
    for (size_t k = 0; k < size; ++k) ASSERT_EQ(ReadAt(region, k), 0x5A) << size << " " << k;
  }
  FreeReusedBuffer(&buffer);
}

TEST(ReusedBufferDeathTest, ReadingPastTheSizeDies) {
  if (!kAddressSanitizer) GTEST_SKIP() << "needs AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Sizes> cases = {
      {{}, 1},             // the first region, exactly allocated
      {{100}, 13},         // smaller than before, ending inside a granule
      {{100}, 16},         // smaller, ending on a granule
      {{100, 13}, 21},     // grown within the block
      {{100, 13}, 7},      // shrunk again
      {{100}, 4096 + 3},   // grown past the block
      {{4096 + 3, 8}, 0},  // nothing at all
  };
  for (const Sizes& sizes : cases) {
    ReusedBuffer buffer;
    for (size_t size : sizes.before) ExactRegion(&buffer, size, 0);
    uint8_t* region = ExactRegion(&buffer, sizes.size, 0);
    if (sizes.size != 0) ReadAt(region, sizes.size - 1);
    EXPECT_DEATH(ReadAt(region, sizes.size), "AddressSanitizer") << sizes.size;
    FreeReusedBuffer(&buffer);
  }
}

}  // namespace
