// The Wp16 encoder: LZ77 over 16-bit units, as DecodeWp16 reads it.
#ifndef KOBREX_CODEC_WP16_ENCODER_H_
#define KOBREX_CODEC_WP16_ENCODER_H_

#include <cstdint>

#include "codec/encode_stream.h"

// Encoder levels: 1 is greedy with short match searches, 9 (the default)
// picks the cheapest sequence of literals and matches.
constexpr int kWp16MinLevel = 1;
constexpr int kWp16MaxLevel = 9;
constexpr int kWp16DefaultLevel = 9;

// The most bytes EncodeWp16 writes for `size` input bytes: the header, a
// control word per 32 tokens and two bytes per unit.
uint64_t Wp16EncodeBound(uint64_t size);

// Encodes the `size` bytes that `input` gives as a Wp16 stream, written
// through `output` as it is made, in fixed memory (kEncoderMemory), and
// returns the stream's size in `stream_size`. Every token is decoded again
// and compared with the input before it is written. The header's
// expanded_size is `size`; an odd size is padded with a zero byte to whole
// units, which the decoder writes into its slack.
EncodeStatus EncodeWp16Stream(const EncodeInput& input, uint32_t size, const EncodeOutput& output,
                              int level, uint64_t* stream_size);

// An encoder's memory, taken once and used for member after member:
// MakeWp16Encoder gives null when it cannot be had. Without `check` the
// output is not decoded again as it goes: for a caller that decodes the whole
// stream itself.
struct Wp16Encoder;
Wp16Encoder* MakeWp16Encoder(int level);
void FreeWp16Encoder(Wp16Encoder* encoder);
EncodeStatus EncodeWp16Stream(Wp16Encoder* encoder, const EncodeInput& input, uint32_t size,
                              const EncodeOutput& output, bool check, uint64_t* stream_size);

// Codes one segment of a member: `input` gives the `history` bytes (even,
// at most kSegmentHistory) that stand just before the segment in the
// member, then the segment's `size` bytes; only the member's last segment
// may have an odd size. Writes the segment's tokens without a header;
// JoinSegment (codec/segment_join.h) makes one stream of the segments.
EncodeStatus EncodeWp16Segment(Wp16Encoder* encoder, const EncodeInput& input, uint32_t history,
                               uint32_t size, const EncodeOutput& output, bool check,
                               SegmentCode* code);

// Encodes the `size` bytes of `data` into `out`, which holds
// Wp16EncodeBound(size) bytes, and returns the stream's size, or 0 when the
// encoder's memory could not be had.
uint64_t EncodeWp16(const uint8_t* data, uint32_t size, uint8_t* out, int level);

#endif  // KOBREX_CODEC_WP16_ENCODER_H_
