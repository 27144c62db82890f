// How far the decoders reach past their buffers, held to the figures they
// state: every stream is decoded with its stored bytes and its output each
// ending exactly at the stated reach, directly before a page that may not be
// touched, so that a read or write one byte further faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "archive_builder.h"
#include "codec/buffers.h"
#include "codec/sszl.h"
#include "codec/wp16.h"

namespace {

static_assert(kSszlInputReach <= kBufferSlack && kSszlOutputReach <= kBufferSlack,
              "the SSZL decoder's reach must lie in the slack");
static_assert(kWp16InputReach <= kBufferSlack && kWp16OutputReach <= kBufferSlack,
              "the Wp16 decoder's reach must lie in the slack");

// `size` bytes that end where an inaccessible page begins. The bytes are
// filled with `fill`, standing for slack that nobody set.
struct Guarded {
  Guarded(size_t size, uint8_t fill) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    length = (size + page - 1) / page * page + page;
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
    if (base == nullptr) return;
    mprotect(base + length - page, page, PROT_NONE);
    bytes = base + length - page - size;
    std::memset(bytes, fill, size);
  }
  ~Guarded() {
    if (base != nullptr) munmap(base, length);
  }
  uint8_t* base = nullptr;
  uint8_t* bytes = nullptr;
  size_t length = 0;
};

// Decodes `stored` with both buffers cut to the stated reach.
void DecodeSszlGuarded(const std::string& stored) {
  uint32_t stored_size = static_cast<uint32_t>(stored.size());
  Guarded in(stored_size + kSszlInputReach, 0xA5);
  ASSERT_NE(in.bytes, nullptr);
  std::memcpy(in.bytes, stored.data(), stored.size());
  uint32_t unpacked = SszlDeclaredSize(in.bytes, stored_size);
  ASSERT_NE(unpacked, 0u);
  Guarded out(uint64_t{unpacked} + kSszlOutputReach, 0x5A);
  ASSERT_NE(out.bytes, nullptr);
  DecodeSszlCoded(in.bytes, stored_size, out.bytes);
}

void DecodeWp16Guarded(const std::string& stored, uint32_t unpacked) {
  uint32_t stored_size = static_cast<uint32_t>(stored.size());
  Guarded in(stored_size + kWp16InputReach, 0xA5);
  ASSERT_NE(in.bytes, nullptr);
  std::memcpy(in.bytes, stored.data(), stored.size());
  Guarded out(uint64_t{unpacked} + kWp16OutputReach, 0x5A);
  ASSERT_NE(out.bytes, nullptr);
  ASSERT_TRUE(DecodeWp16(in.bytes, stored_size, out.bytes, unpacked));
}

TEST(DecoderReachTest, SszlAGroupOfLongestMatchesAtTheVeryEnd) {
  // 4104 bytes of literal groups, then, at output index unpacked_size, a
  // group of eight 18-byte matches whose 17 bytes are followed by 7 more
  // stored bytes: the last fast group the stored bytes allow, reading and
  // writing the farthest.
  for (uint32_t extra : {7u, 8u, 30u}) {
    std::string coded;
    for (int group = 0; group < 513; ++group) coded += "\xFF" + std::string(8, 'a' + group % 26);
    coded += '\0';
    for (int item = 0; item < 8; ++item) coded += "\x10\x0F";
    coded += std::string(extra, '\x00');
    SCOPED_TRACE(extra);
    DecodeSszlGuarded(SszlStream(static_cast<uint32_t>(coded.size()), 513 * 8, coded));
    // Near the start too, where matches may reach before output byte 0.
    std::string early = "\xFF" + std::string(8, 'b') + std::string(1, '\0');
    for (int item = 0; item < 8; ++item) early += "\x10\x0F";
    early += std::string(extra, '\x00');
    DecodeSszlGuarded(SszlStream(static_cast<uint32_t>(early.size()), 8, early));
  }
}

TEST(DecoderReachTest, SszlRandomStreams) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 600; ++round) {
    uint32_t coded_size = random() % (round % 4 == 0 ? 6000 : 600);
    std::string coded(coded_size, '\0');
    for (char& c : coded) {
      c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 0xEE + random() % 32);
    }
    uint32_t packed = random() % 3 == 0 ? random() % (coded_size + 40) : coded_size;
    uint32_t unpacked = 1 + random() % (round % 4 == 0 ? 30000 : 3000);
    SCOPED_TRACE(round);
    DecodeSszlGuarded(SszlStream(packed, unpacked, coded));
  }
}

TEST(DecoderReachTest, Wp16ALongestMatchOfDistanceZeroAtTheVeryEnd) {
  // Four literal units fill the 8 bytes, then at out_pos = unpacked_size a
  // match of 33 units at distance 0: the step writes its 66 bytes.
  std::string stored = "Wp16" + Le32(400) + Le32(0x0F) + Hex("0100 0200 0300 0400") + Le16(31);
  DecodeWp16Guarded(stored, 8);
  // The same after whole control words of matches of distance 0.
  std::string words = "Wp16" + Le32(100000);
  for (int word = 0; word < 40; ++word) {
    words += Le32(0);
    for (int token = 0; token < 32; ++token) words += Le16(31);
  }
  for (uint32_t unpacked : {66u * 32 * 40, 66u * 32 * 40 - 2, 66u * 32 * 39 + 4}) {
    SCOPED_TRACE(unpacked);
    DecodeWp16Guarded(words, unpacked);
  }
}

TEST(DecoderReachTest, Wp16RandomStreams) {
  std::mt19937 random(1212);
  for (int round = 0; round < 600; ++round) {
    std::string stored = "Wp16" + Le32(random() % 3 == 0 ? random() : random() % 4000);
    size_t tokens = random() % (round % 4 == 0 ? 4000 : 400);
    for (size_t k = 0; k < tokens; ++k) {
      if (k % 33 == 0) {
        stored += Le32(random());
      } else {
        stored += Le16(
            static_cast<uint16_t>(random() % 2 ? random() : (random() % 8) << 5 | random() % 32));
      }
    }
    stored.resize(stored.size() - random() % 4);
    uint32_t unpacked = random() % (round % 4 == 0 ? 50000 : 5000);
    SCOPED_TRACE(round);
    DecodeWp16Guarded(stored, unpacked);
  }
}

}  // namespace
