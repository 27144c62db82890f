// Joins the items of a member's segments, coded one by one (EncodeSszlSegment,
// EncodeWp16Segment), into the one stream that a decoder reads: a segment's
// first items go into the group (SSZL) or control word (Wp16) that the
// segment before it left open, and everything after moves up to match.
// Flags and items are moved group by group, never decoded.
#ifndef KOBREX_CODEC_SEGMENT_JOIN_H_
#define KOBREX_CODEC_SEGMENT_JOIN_H_

#include <cstdint>

#include "codec/encode_stream.h"

enum class JoinedCodec { kSszl, kWp16 };

// The open group between two segments, and the joined stream's bytes so
// far. Start with MakeSegmentJoin.
struct SegmentJoin {
  JoinedCodec codec;
  uint32_t flags;  // the open group's flags, its first item in bit 0
  int items;       // items in the open group
  uint32_t payload_size;
  uint8_t payload[64];  // the open group's items
  uint64_t written;     // bytes sent to the output
  uint8_t out[4096];    // bytes waiting to be sent
  uint32_t out_size;
};

void MakeSegmentJoin(SegmentJoin* join, JoinedCodec codec);

// Adds a segment's coded items (`code` from its encoder, `bytes` its
// code.bytes bytes); false when the output refused bytes or the bytes do
// not hold code.items items.
bool JoinSegment(SegmentJoin* join, const uint8_t* bytes, const SegmentCode& code,
                 const EncodeOutput& output);

// Writes the open group, its unused flags 0, and whatever waits; false when
// the output refused bytes. join->written is then the stream's size without
// its header.
bool FinishSegmentJoin(SegmentJoin* join, const EncodeOutput& output);

#endif  // KOBREX_CODEC_SEGMENT_JOIN_H_
