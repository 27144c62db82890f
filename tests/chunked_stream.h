// Runs the streaming decoders the way the archive readers do, but with the
// stored bytes arriving in chunks of random sizes and an output window of a
// random size, so that groups and steps stop and resume at random places.
// The tests and the fuzzers hold its output to the plain decoders'.
#ifndef KOBREX_TESTS_CHUNKED_STREAM_H_
#define KOBREX_TESTS_CHUNKED_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "codec/buffers.h"
#include "codec/sszl.h"
#include "codec/stream.h"
#include "codec/wp16.h"

struct ChunkedSource {
  const uint8_t* bytes;
  size_t size;
  size_t at;
  std::mt19937* random;
  size_t largest_chunk;
  size_t fail_at;  // a read that would reach this offset fails; SIZE_MAX for none
};

inline size_t ReadChunk(void* context, uint8_t* into, size_t most) {
  ChunkedSource* source = static_cast<ChunkedSource*>(context);
  size_t chunk = 1 + (*source->random)() % source->largest_chunk;
  size_t count = std::min({most, chunk, source->size - source->at});
  if (source->at + count > source->fail_at) return 0;
  std::memcpy(into, source->bytes + source->at, count);
  source->at += count;
  return count;
}

struct StringSink {
  std::string bytes;
  uint64_t fail_after;  // a write that would pass this many bytes fails
};

inline bool WriteToString(void* context, const uint8_t* bytes, size_t size) {
  StringSink* sink = static_cast<StringSink*>(context);
  if (sink->bytes.size() + size > sink->fail_after) return false;
  sink->bytes.append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

struct ChunkedRun {
  StreamResult result;
  std::string bytes;   // what reached the sink
  size_t stored_read;  // stored bytes the decoder read
};

enum class ChunkedCodec { kSszl, kWp16 };

// Streams `stored` (an SSZL stream declaring a nonzero unpacked_size, or a
// Wp16 stream to `unpacked_size` bytes) with buffer sizes and chunk sizes
// drawn from `seed`. `fail_read_at` and `fail_write_after` make the source
// or the sink fail. `most_window_fills` and `most_reads`, when not 0,
// widen the window and the largest chunk so that the window fills at most
// that many times and the source is read about that many times: each fill
// slides the history and each read stops the decoder, and a fuzzer running
// thousands of members a second bounds that work (the sizes drawn are the
// same, so small members still stop anywhere).
inline ChunkedRun StreamInChunks(ChunkedCodec codec, const uint8_t* stored, size_t stored_size,
                                 uint32_t unpacked_size, uint32_t seed,
                                 size_t fail_read_at = SIZE_MAX,
                                 uint64_t fail_write_after = UINT64_MAX,
                                 uint32_t most_window_fills = 0, uint32_t most_reads = 0) {
  std::mt19937 random(seed);
  // Small buffers most of the time, so that stops and resumes are many; the
  // input buffer holds a group or a step at least.
  size_t input_capacity = random() % 4 == 0 ? 32 + random() % 4096 : 32 + random() % 200;
  size_t window_capacity = random() % 4 == 0 ? 1 + random() % 20000 : 1 + random() % 300;
  if (most_window_fills != 0) {
    window_capacity = std::max<size_t>(window_capacity, unpacked_size / most_window_fills + 1);
  }
  StreamBuffers buffers;
  if (!AllocateStreamBuffers(input_capacity, window_capacity, &buffers)) {
    return {StreamResult::kWriteFailed, "", 0};
  }
  // Whatever the buffers held before must not matter.
  std::memset(buffers.input, 0x5A, input_capacity + kBufferSlack);
  std::memset(buffers.window, 0xA5, kHistory + window_capacity + kBufferSlack);
  size_t largest_chunk = random() % 3 == 0 ? 1 + random() % 8 : 1 + random() % 5000;
  if (most_reads != 0) {
    // Chunks are drawn from 1 to largest_chunk: half of it on average.
    largest_chunk = std::max<size_t>(largest_chunk, 2 * stored_size / most_reads + 1);
  }
  ChunkedSource source_state = {stored, stored_size, 0, &random, largest_chunk, fail_read_at};
  ByteSource source = {ReadChunk, &source_state};
  StringSink sink_state = {"", fail_write_after};
  ByteSink sink = {WriteToString, &sink_state};
  StreamInput input = BeginStreamInput(&source, buffers, stored_size);
  StreamOutput output = BeginStreamOutput(&sink, buffers, unpacked_size);
  // The readers read the header before choosing the decoder.
  StreamResult result = StreamResult::kReadFailed;
  if (ReadMoreInput(&input, 0, kSszlHeaderSize)) {
    result =
        codec == ChunkedCodec::kSszl ? StreamSszl(&input, &output) : StreamWp16(&input, &output);
  }
  FreeStreamBuffers(&buffers);
  return {result, sink_state.bytes, source_state.at};
}

#endif  // KOBREX_TESTS_CHUNKED_STREAM_H_
