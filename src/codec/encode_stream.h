// What the streaming encoders read from and write to. An encoder holds a
// fixed window of its input and a fixed buffer of its output whatever the
// input's size, and decodes its own output again as it goes, comparing every
// byte with the input it came from.
#ifndef KOBREX_CODEC_ENCODE_STREAM_H_
#define KOBREX_CODEC_ENCODE_STREAM_H_

#include <cstddef>
#include <cstdint>

// Reads up to `size` bytes into `buffer`; returns how many (fewer only at
// the end of the input), or -1 when reading failed.
struct EncodeInput {
  int64_t (*read)(void* context, uint8_t* buffer, size_t size);
  void* context;
};

// Writes `size` bytes; false when they could not be written.
struct EncodeOutput {
  bool (*write)(void* context, const uint8_t* bytes, size_t size);
  void* context;
};

enum class EncodeStatus {
  kOk,
  kNoMemory,     // the encoder's buffers could not be had
  kReadFailed,   // reading failed, or the input ended before its size
  kWriteFailed,  // the output refused bytes
  kMismatch,     // the stream did not decode back to the input (a bug)
};

// A large member may be coded in segments, each on its own and all at once,
// and their items joined into one stream (codec/segment_join.h). A segment
// is coded with the bytes before it as its history, as many as either
// codec's matches reach back: SSZL's ring holds 4096 bytes, Wp16 reaches
// 2047 units (4094 bytes).
constexpr uint32_t kSegmentHistory = 4096;

// What a segment's coding made: its items, in groups (SSZL) or under
// control words (Wp16) as a stream has them, without a header, the last
// group or word perhaps describing fewer items than it can.
struct SegmentCode {
  uint64_t bytes;
  uint64_t items;  // items (SSZL) or tokens (Wp16) in them
};

// The working memory of one encoder, at most: what a caller sets aside per
// encoder running at once.
constexpr uint64_t kEncoderMemory = 3u << 20;

#endif  // KOBREX_CODEC_ENCODE_STREAM_H_
