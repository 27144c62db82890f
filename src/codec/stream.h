// Decoding a member a piece at a time, through buffers of fixed size.
//
// The stored bytes arrive in chunks from a ByteSource into an input buffer;
// the decoders consume whole groups (SSZL) or steps (Wp16) of them and keep
// the few bytes of a group not yet complete for the next chunk. Decoded bytes
// go into an output window that is written to a ByteSink when full and then
// slid back, keeping the kHistory bytes before its end, which are all the
// history either format can look back at (SSZL's ring of 4096 bytes, Wp16's
// 2047 units). Before the first output byte the window holds kHistory zero
// bytes: the bytes "before the start" that both formats read as zero.
#ifndef KOBREX_CODEC_STREAM_H_
#define KOBREX_CODEC_STREAM_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kHistory = 4096;

// Where a member's stored bytes come from, in order: `read` puts between 1
// and `most` bytes into `into` and returns how many, or 0 when it fails.
struct ByteSource {
  size_t (*read)(void* context, uint8_t* into, size_t most);
  void* context;
};

// Where decoded bytes go, in order: `write` returns false when it fails.
struct ByteSink {
  bool (*write)(void* context, const uint8_t* bytes, size_t size);
  void* context;
};

// The buffers of a streaming decoder, allocated once and reused for every
// member: `input` holds input_capacity + kBufferSlack bytes, `window`
// kHistory + window_capacity + kBufferSlack.
struct StreamBuffers {
  uint8_t* input;
  size_t input_capacity;
  uint8_t* window;
  size_t window_capacity;
};

// Allocates both buffers; false (and nothing held) when they cannot be had.
bool AllocateStreamBuffers(size_t input_capacity, size_t window_capacity, StreamBuffers* buffers);
void FreeStreamBuffers(StreamBuffers* buffers);

// A member's stored bytes as they pass through the input buffer: the buffer
// holds the bytes from offset `start` to `end` of the `size` bytes.
struct StreamInput {
  const ByteSource* source;
  uint8_t* buffer;
  size_t capacity;
  uint64_t size;
  uint64_t start;
  uint64_t end;
};

// Starts reading a member of `size` stored bytes, none read yet.
StreamInput BeginStreamInput(const ByteSource* source, const StreamBuffers& buffers, uint64_t size);

// Keeps the bytes from offset `keep` on (start <= keep <= end), moves them
// to the front of the buffer and reads more after them until the buffer
// holds `want` bytes past `keep`, or is full, or holds the last stored
// byte, and no more. False when a read fails.
bool ReadMoreInput(StreamInput* input, uint64_t keep, uint64_t want);

// Reads and drops the stored bytes not read yet; false when a read fails.
bool ReadInputToEnd(StreamInput* input);

// A member's decoded bytes as they pass through the window: the next byte
// goes to window[pos], and the kHistory bytes before it are the latest
// output (zeros before the first byte); the bytes from window[kHistory] to
// window[pos] are not written yet.
// Groups and steps start while pos <= limit, and write at most kBufferSlack
// bytes past where they start. The first `size` output bytes are written to
// the sink, and nothing past them.
struct StreamOutput {
  const ByteSink* sink;
  uint8_t* window;
  size_t limit;
  size_t pos;
  uint64_t size;
  uint64_t written;  // bytes passed to the sink, or dropped after it failed
  bool failed;
  // Set by the decoders when they stop: the bytes the coded data produced
  // (fewer than `size` when it ended early: the rest is zeros), and whether
  // it held more to decode once `size` bytes were made.
  uint64_t produced;
  bool coded_left;
};

// Starts the output of a member of `size` decoded bytes.
StreamOutput BeginStreamOutput(const ByteSink* sink, const StreamBuffers& buffers, uint64_t size);

// Writes the bytes decoded since the last flush (those below `size`) and
// slides the window back to kHistory, keeping the history.
void FlushStreamOutput(StreamOutput* output);

// Flushes, then writes zeros up to `size`: output the coded data never
// produced. The history is lost.
void FinishStreamOutput(StreamOutput* output);

enum class StreamResult { kComplete, kReadFailed, kWriteFailed };

// How one step of a decoder driven a piece at a time ended: its window was
// flushed (the bytes went to the sink), its coded data is over (the window
// still holds what was decoded last: flush or finish it), or a read failed.
enum class StreamStep { kFlushed, kEnded, kReadFailed };

#endif  // KOBREX_CODEC_STREAM_H_
