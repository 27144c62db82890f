// The decoder harnesses' streamed run: StreamInChunks with the stored bytes
// in chunks and an output window whose sizes are drawn from `seed`, the
// window filling at most kMostWindowFills times (each fill slides the 4096
// bytes of history, which made the run cost more than all the rest) and the
// stored bytes read in about kMostReads chunks (each stops the decoder,
// which resumes on its careful path; stored streams of up to 4 * kMostReads
// bytes are still read a few bytes at a time).
// Compiled apart from the harnesses, without comparison tracing: the
// fuzzer steers by the decoders' comparisons, not by the random draws.
#ifndef KOBREX_FUZZ_STREAMED_CHECK_H_
#define KOBREX_FUZZ_STREAMED_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "chunked_stream.h"

constexpr uint32_t kMostWindowFills = 8;
constexpr uint32_t kMostReads = 64;

// The sizes are drawn from a hash of the stored bytes, begun with `seed`.
ChunkedRun StreamForFuzzing(ChunkedCodec codec, const uint8_t* stored, size_t stored_size,
                            uint32_t unpacked_size, uint32_t seed);

#endif  // KOBREX_FUZZ_STREAMED_CHECK_H_
