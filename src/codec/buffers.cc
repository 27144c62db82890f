/*
 * Sizes buffers with slack and applies an optional build-time cap.
 */
#include "codec/buffers.h"

#include <cstdlib>

bool FitsBuildMemoryCap(uint64_t size) {
#ifdef KOBREX_MAX_BUFFER_BYTES
  return size + kBufferSlack <= KOBREX_MAX_BUFFER_BYTES;
#else
  (void)size;
  return true;
#endif
}

uint8_t* AllocateSlackBuffer(uint64_t size) {
  uint64_t bytes = size + kBufferSlack;
  // Sizes above UINT32_MAX, beyond size_t, or past the build cap give null instead of allocating.
  if (size > UINT32_MAX || bytes > SIZE_MAX || !FitsBuildMemoryCap(size)) return nullptr;
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
}
