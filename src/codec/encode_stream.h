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

// The working memory of one encoder, at most: what a caller sets aside per
// encoder running at once.
constexpr uint64_t kEncoderMemory = 3u << 20;

#endif  // KOBREX_CODEC_ENCODE_STREAM_H_
