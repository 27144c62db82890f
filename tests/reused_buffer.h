// For the fuzzers: a buffer kept from one run to the next that hands out
// exactly the bytes a run asks for: the bytes past them are poisoned under
// AddressSanitizer, so a read or write past the caller's buffer is caught
// as with a buffer of its own, without an allocation (and the megabytes of
// freed memory that the sanitizer holds back) per run. The region starts
// the block, whose own start is guarded by the allocator.
#ifndef KOBREX_TESTS_REUSED_BUFFER_H_
#define KOBREX_TESTS_REUSED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

struct ReusedBuffer {
  uint8_t* block = nullptr;
  size_t capacity = 0;  // bytes allocated
  size_t exposed = 0;   // bytes handed out by the last call, the rest poisoned
};

// The first `size` bytes of the buffer, each set to `fill`; the bytes past
// them are poisoned until the next call. Never null (aborts when memory
// cannot be had).
inline uint8_t* ExactRegion(ReusedBuffer* buffer, size_t size, uint8_t fill) {
  if (size > buffer->capacity || buffer->block == nullptr) {
    std::free(buffer->block);
    buffer->capacity = size == 0 ? 1 : size;
    buffer->block = static_cast<uint8_t*>(std::malloc(buffer->capacity));
    if (buffer->block == nullptr) std::abort();
    buffer->exposed = buffer->capacity;
  }
  // Unpoisoning an end that falls inside an 8-byte granule leaves the rest
  // of the granule poisoned; poisoning from such a start poisons from it.
  ASAN_UNPOISON_MEMORY_REGION(buffer->block, size);
  if (size < buffer->exposed) {
    ASAN_POISON_MEMORY_REGION(buffer->block + size, buffer->exposed - size);
  }
  buffer->exposed = size;
  std::memset(buffer->block, fill, size);
  return buffer->block;
}

// Frees the block (a fuzzer's buffers live as long as the process).
inline void FreeReusedBuffer(ReusedBuffer* buffer) {
  if (buffer->block != nullptr) ASAN_UNPOISON_MEMORY_REGION(buffer->block, buffer->capacity);
  std::free(buffer->block);
  *buffer = ReusedBuffer();
}

#endif  // KOBREX_TESTS_REUSED_BUFFER_H_
