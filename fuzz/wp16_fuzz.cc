// DecodeWp16 on any bytes and any output size, and the streaming decoder
// with chunk boundaries and window sizes drawn from the bytes: they must stay
// inside the caller's buffers and give exactly what the plain one-flag
// decoder gives.
#include <cstdint>
#include <cstring>

#include "codec/buffers.h"
#include "codec/wp16.h"
#include "reference_decoders.h"
#include "reused_buffer.h"
#include "streamed_check.h"

namespace {

// Outputs larger than this are left out: they take the same paths as
// smaller ones, only longer (a match reaches 2047 units back at most, and
// the streamed window slides the same way at any size), and each of the
// three decodings below costs time in proportion to the output.
constexpr uint32_t kLargestOutput = 1u << 13;

}  // namespace

// The sanitizer holds freed memory back (256 MiB by default) to catch uses
// after free: a run frees a few small buffers, so 16 MiB holds thousands of
// runs' worth, and the memory stays warm instead of being faulted in anew.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first three bytes choose unpacked_size, taken modulo the largest
  // output + 1; the rest are the stored bytes.
  if (size < 3 || size > (1u << 20)) return 0;
  uint32_t unpacked_size = (data[0] | data[1] << 8 | (data[2] & 3) << 16) % (kLargestOutput + 1);
  data += 3;
  size -= 3;
  static ReusedBuffer stored_buffer;
  uint8_t* stored = ExactRegion(&stored_buffer, size + kBufferSlack, 0xA5);
  if (size != 0) std::memcpy(stored, data, size);
  uint32_t stored_size = static_cast<uint32_t>(size);

  static ReusedBuffer fast_buffer;
  static ReusedBuffer reference_buffer;
  uint8_t* fast = ExactRegion(&fast_buffer, uint64_t{unpacked_size} + kBufferSlack, 0x5A);
  uint8_t* reference = ExactRegion(&reference_buffer, uint64_t{unpacked_size} + kBufferSlack, 0x5A);
  bool fast_result = DecodeWp16(stored, stored_size, fast, unpacked_size);
  bool reference_result = ReferenceDecodeWp16(stored, stored_size, reference, unpacked_size);
  if (fast_result != reference_result) __builtin_trap();
  if (std::memcmp(fast, reference, unpacked_size) != 0) __builtin_trap();
  if (reference_result) {
    // Streamed, stopping and resuming at places chosen by the input.
    uint32_t seed = unpacked_size;
    ChunkedRun streamed =
        StreamForFuzzing(ChunkedCodec::kWp16, stored, stored_size, unpacked_size, seed);
    if (streamed.result != StreamResult::kComplete || streamed.bytes.size() != unpacked_size ||
        std::memcmp(streamed.bytes.data(), reference, unpacked_size) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
