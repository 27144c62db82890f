/*
 * Streams stored bytes, with chunk and window sizes drawn from a hash of those bytes.
 */
#include "streamed_check.h"

ChunkedRun StreamForFuzzing(ChunkedCodec codec, const uint8_t* stored, size_t stored_size,
                            uint32_t unpacked_size, uint32_t seed) {
  // With seed 0 and bytes {1, 2}: first 1, then 1*31+2=33; the value wraps modulo 2^32.
  for (size_t k = 0; k < stored_size; ++k) seed = seed * 31 + stored[k];
  return StreamInChunks(codec, stored, stored_size, unpacked_size, seed, SIZE_MAX, UINT64_MAX,
                        kMostWindowFills, kMostReads);
}
