// DecodeSszl on any bytes, and the streaming decoder with chunk boundaries
// and window sizes drawn from the bytes: they must read nothing outside the
// caller's buffers and give exactly what the plain ring decoder gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/buffers.h"
#include "codec/sszl.h"
#include "reference_decoders.h"
#include "reused_buffer.h"
#include "streamed_check.h"

namespace {

// Outputs larger than this are left out: they take the same paths as
// smaller ones, only longer (a match reaches 4096 bytes back at most, and
// the streamed window slides the same way at any size), and each of the
// four decodings below costs time in proportion to the output.
constexpr uint32_t kLargestOutput = 1u << 13;

}  // namespace

// The sanitizer holds freed memory back (256 MiB by default) to catch uses
// after free: a run frees a few small buffers, so 16 MiB holds thousands of
// runs' worth, and the memory stays warm instead of being faulted in anew.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Exactly the buffer a reader gives, so that any read past it is caught;
  // the slack holds bytes that must never show in the output.
  static ReusedBuffer stored_buffer;
  uint8_t* stored = ExactRegion(&stored_buffer, size + kBufferSlack, 0xA5);
  if (size != 0) std::memcpy(stored, data, size);
  uint32_t stored_size = static_cast<uint32_t>(size);
  if (SszlDeclaredSize(stored, stored_size) > kLargestOutput) return 0;

  uint8_t* fast = nullptr;
  uint8_t* reference = nullptr;
  SszlStop reference_stop = {0, 0};
  uint32_t fast_size = DecodeSszl(stored, stored_size, &fast);
  uint32_t reference_size = ReferenceDecodeSszl(stored, stored_size, &reference, &reference_stop);
  if (fast_size != reference_size || (fast == nullptr) != (reference == nullptr)) std::abort();
  if (fast_size != 0) {
    if (std::memcmp(fast, reference, fast_size) != 0) std::abort();
    // And the decoding stops where the rule's does.
    static ReusedBuffer again_buffer;
    uint8_t* again = ExactRegion(&again_buffer, uint64_t{fast_size} + kBufferSlack, 0x5A);
    SszlStop stop = DecodeSszlCoded(stored, stored_size, again);
    if (stop.input_index != reference_stop.input_index ||
        stop.output_index != reference_stop.output_index) {
      std::abort();
    }
    // Streamed, stopping and resuming at places chosen by the input.
    uint32_t seed = 0;
    ChunkedRun streamed =
        StreamForFuzzing(ChunkedCodec::kSszl, stored, stored_size, fast_size, seed);
    if (streamed.result != StreamResult::kComplete || streamed.bytes.size() != fast_size ||
        std::memcmp(streamed.bytes.data(), reference, fast_size) != 0) {
      std::abort();
    }
  }
  std::free(fast);
  std::free(reference);
  return 0;
}
