// The SSZL encoder: LZSS over the 4096-byte ring, as DecodeSszl reads it.
#ifndef KOBREX_CODEC_SSZL_ENCODER_H_
#define KOBREX_CODEC_SSZL_ENCODER_H_

#include <cstdint>

#include "codec/encode_stream.h"

// Encoder levels: 1 is greedy with short match searches, 9 (the default)
// picks the cheapest sequence of literals and matches.
constexpr int kSszlMinLevel = 1;
constexpr int kSszlMaxLevel = 9;
constexpr int kSszlDefaultLevel = 9;

// The most bytes EncodeSszl writes for `size` input bytes: the header, a
// flag byte per eight items and one byte per literal.
uint64_t SszlEncodeBound(uint64_t size);

// Encodes the `size` bytes that `input` gives as an SSZL stream, written
// through `output` as it is made, in fixed memory (kEncoderMemory). Every
// item is decoded again and compared with the input before it is written.
// The header goes out first with packed_size 0: once the call has succeeded,
// the caller puts SszlHeader(stream_size, size) in its place. `size` is at
// most UINT32_MAX - kBufferSlack, what a decoder can hold.
EncodeStatus EncodeSszlStream(const EncodeInput& input, uint32_t size, const EncodeOutput& output,
                              int level, uint64_t* stream_size);

// The 16 header bytes of a stream of `stream_size` bytes, header included,
// that decodes to `size` bytes.
void SszlHeader(uint8_t* header, uint64_t stream_size, uint32_t size);

// An encoder's memory, taken once and used for member after member:
// MakeSszlEncoder gives null when it cannot be had. Without `check` the
// output is not decoded again as it goes: for a caller that decodes the whole
// stream itself.
struct SszlEncoder;
SszlEncoder* MakeSszlEncoder(int level);
void FreeSszlEncoder(SszlEncoder* encoder);
EncodeStatus EncodeSszlStream(SszlEncoder* encoder, const EncodeInput& input, uint32_t size,
                              const EncodeOutput& output, bool check, uint64_t* stream_size);

// Codes one segment of a member: `input` gives the `history` bytes (at
// most kSegmentHistory) that stand just before the segment in the member,
// then the segment's `size` bytes, which begin at `offset` in the member.
// Writes the segment's items without a header (a match's ring position
// counts from the member's start); JoinSegment (codec/segment_join.h)
// makes one stream of the segments in turn.
EncodeStatus EncodeSszlSegment(SszlEncoder* encoder, const EncodeInput& input, uint32_t history,
                               uint32_t size, uint64_t offset, const EncodeOutput& output,
                               bool check, SegmentCode* code);

// Encodes the `size` bytes of `data` into `out`, which holds
// SszlEncodeBound(size) bytes; returns the stream's size, or 0 when the
// encoder's memory could not be had.
uint64_t EncodeSszl(const uint8_t* data, uint32_t size, uint8_t* out, int level);

#endif  // KOBREX_CODEC_SSZL_ENCODER_H_
