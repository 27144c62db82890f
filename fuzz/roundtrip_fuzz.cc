// Any bytes through both encoders at a level drawn from the input, as the
// packer codes a member (CodeMember, with encoders kept from run to run as
// its threads keep them), with and without the encoder's own check, and
// now and then through the one-shot EncodeSszl and EncodeWp16: every
// stream must decode, with the fast decoder and with the plain reference,
// to exactly the bytes coded, and be no larger than the worst the format
// allows.
//
// The first byte chooses: bits 0-3 the level (mod 9, from 1); bit 4 no
// check; bits 5 and 7 both set, the data repeated (the second byte says how
// often), so that short inputs also reach long matches and the windows'
// wrap; bit 7 alone with a data size that is a multiple of 8, the one-shot
// call; bit 6 the codec (SSZL, Wp16).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/layout.h"
#include "codec/buffers.h"
#include "codec/memory_stream.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "pack/pack.h"
#include "reference_decoders.h"

namespace {

constexpr size_t kLargestData = 512;
// Repeated data stops here: past both windows (4096 bytes), not far past.
// Larger inputs take the same paths, only longer.
constexpr size_t kLargestRepeated = 4608;

// The largest SSZL stream that `size` bytes may take: its header, and every
// byte a literal (a match of at least 3 bytes costs 2 bytes and one flag
// bit, less than its literals would), one flag bit each, eight to a byte.
uint64_t SszlWorstStream(uint64_t size) { return kSszlHeaderSize + size + (size + 7) / 8; }

// The largest Wp16 stream: its header, and every 16-bit unit a literal
// (a match of at least 2 units is one 16-bit token), one flag bit each, 32
// to a 4-byte control word; an odd size is padded to whole units.
uint64_t Wp16WorstStream(uint64_t size) {
  uint64_t units = (size + 1) / 2;
  return kWp16HeaderSize + 2 * units + 4 * ((units + 31) / 32);
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "roundtrip_fuzz: %s\n", what);
    std::abort();
  }
}

// The packer's coders, one per level, kept as its workers keep theirs.
Coders coders[kSszlMaxLevel + 1];

std::vector<uint8_t> stream;   // the coded bytes, with the readers' slack
std::vector<uint8_t> decoded;  // a Wp16 output, with the decoder's slack

// The one-shot calls, each on an encoder of its own (taken and freed every
// time, which costs more than a small input's coding): only for the inputs
// that ask for them.
bool one_shot = false;

uint64_t Encode(ArchiveLayout layout, const uint8_t* data, uint32_t size, int level, bool check) {
  uint64_t bound = layout == ArchiveLayout::kArcv ? SszlEncodeBound(size) : Wp16EncodeBound(size);
  stream.assign(bound + kBufferSlack, 0);
  if (one_shot) {
    uint64_t coded = layout == ArchiveLayout::kArcv ? EncodeSszl(data, size, stream.data(), level)
                                                    : EncodeWp16(data, size, stream.data(), level);
    Check(coded != 0, "a one-shot encoder failed");
    return coded;
  }
  Coders* mine = &coders[level];
  mine->level = level;
  MemoryReader reader = {data, size};
  MemoryWriter writer = {stream.data(), bound, 0};
  uint64_t coded = 0;
  EncodeStatus status =
      CodeMember(mine, layout, MemoryInput(&reader), size, MemoryOutput(&writer), check, &coded);
  Check(status == EncodeStatus::kOk, "the encoder failed");
  Check(coded == writer.at, "the stream's size is not what was written");
  if (layout == ArchiveLayout::kArcv) SszlHeader(stream.data(), coded, size);
  return coded;
}

void CheckSszl(const uint8_t* data, uint32_t size, int level, bool check) {
  uint64_t coded = Encode(ArchiveLayout::kArcv, data, size, level, check);
  Check(coded <= SszlWorstStream(size), "an SSZL stream beyond the format's worst case");
  Check(coded <= SszlEncodeBound(size), "an SSZL stream beyond SszlEncodeBound");
  Check(coded >= kSszlHeaderSize, "an SSZL stream without its header");
  uint32_t stored_size = static_cast<uint32_t>(coded);
  Check(SszlDeclaredSize(stream.data(), stored_size) == size, "the header declares another size");
  uint8_t* fast = nullptr;
  uint8_t* reference = nullptr;
  uint32_t fast_size = DecodeSszl(stream.data(), stored_size, &fast);
  uint32_t reference_size = ReferenceDecodeSszl(stream.data(), stored_size, &reference);
  Check(fast_size == size && reference_size == size, "an SSZL stream decodes to another size");
  if (size != 0) {
    Check(std::memcmp(fast, data, size) == 0, "an SSZL stream decodes (fast) to other bytes");
    Check(std::memcmp(reference, data, size) == 0,
          "an SSZL stream decodes (reference) to other bytes");
  }
  std::free(fast);
  std::free(reference);
}

void CheckWp16(const uint8_t* data, uint32_t size, int level, bool check) {
  uint64_t coded = Encode(ArchiveLayout::kCounted, data, size, level, check);
  Check(coded <= Wp16WorstStream(size), "a Wp16 stream beyond the format's worst case");
  Check(coded <= Wp16EncodeBound(size), "a Wp16 stream beyond Wp16EncodeBound");
  uint32_t stored_size = static_cast<uint32_t>(coded);
  Check(IsWp16Stream(stream.data(), stored_size), "a Wp16 stream without its magic");
  decoded.assign(size + kBufferSlack, 0x5A);
  Check(DecodeWp16(stream.data(), stored_size, decoded.data(), size),
        "a Wp16 stream is not decoded");
  Check(size == 0 || std::memcmp(decoded.data(), data, size) == 0,
        "a Wp16 stream decodes (fast) to other bytes");
  decoded.assign(size + kBufferSlack, 0xA5);
  Check(ReferenceDecodeWp16(stream.data(), stored_size, decoded.data(), size),
        "a Wp16 stream is not decoded (reference)");
  Check(size == 0 || std::memcmp(decoded.data(), data, size) == 0,
        "a Wp16 stream decodes (reference) to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0 || size > kLargestData) return 0;
  uint8_t choice = input[0];
  int level = kSszlMinLevel + (choice & 15) % kSszlMaxLevel;
  bool check = (choice & 16) == 0;
  // Bit 7 without bit 5, and a data size a multiple of 8: the one-shot call.
  one_shot = (choice & 0xA0) == 0x80 && (size - 1) % 8 == 0;
  const uint8_t* data = input + 1;
  size_t data_size = size - 1;
  static std::vector<uint8_t> repeated;
  if ((choice & 0xA0) == 0xA0 && data_size > 1) {
    size_t times = 2 + data[0] % 16;
    repeated.clear();
    for (size_t k = 0; k < times && repeated.size() + data_size - 1 <= kLargestRepeated; ++k)
      repeated.insert(repeated.end(), data + 1, data + data_size);
    data = repeated.data();
    data_size = repeated.size();
  }
  uint32_t length = static_cast<uint32_t>(data_size);
  if ((choice & 64) == 0) {
    CheckSszl(data, length, level, check);
  } else {
    CheckWp16(data, length, level, check);
  }
  return 0;
}
