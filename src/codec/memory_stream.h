// An encoder's input and output over bytes in memory.
#ifndef KOBREX_CODEC_MEMORY_STREAM_H_
#define KOBREX_CODEC_MEMORY_STREAM_H_

#include <cstdint>
#include <cstring>

#include "codec/encode_stream.h"

// Reads take bytes from `data` on and advance it; `left` is what remains, so a read at the end
// returns 0, never -1.
struct MemoryReader {
  const uint8_t* data;
  uint64_t left;
};

// `at` counts the bytes written into `out`, which holds `capacity` bytes.
struct MemoryWriter {
  uint8_t* out;
  uint64_t capacity;
  uint64_t at;
};

inline int64_t ReadMemory(void* context, uint8_t* buffer, size_t size) {
  MemoryReader* reader = static_cast<MemoryReader*>(context);
  size_t count = reader->left < size ? static_cast<size_t>(reader->left) : size;
  if (count > 0) std::memcpy(buffer, reader->data, count);
  reader->data += count;
  reader->left -= count;
  return static_cast<int64_t>(count);
}

inline bool WriteMemory(void* context, const uint8_t* bytes, size_t size) {
  MemoryWriter* writer = static_cast<MemoryWriter*>(context);
  // Compared as room left rather than at + size, so a large size cannot wrap; a write that does
  // not fit writes nothing and leaves `at` as it was.
  if (size > writer->capacity - writer->at) return false;
  if (size > 0) std::memcpy(writer->out + writer->at, bytes, size);
  writer->at += size;
  return true;
}

inline EncodeInput MemoryInput(MemoryReader* reader) { return {ReadMemory, reader}; }
inline EncodeOutput MemoryOutput(MemoryWriter* writer) { return {WriteMemory, writer}; }

#endif  // KOBREX_CODEC_MEMORY_STREAM_H_
