/*
 * Appends segments' coded items onto one stream by shifting each segment's flag bits and item
 * bytes into the group that SegmentJoin holds open. A group is sent once it holds its full count
 * of items. Sent bytes gather in join->out and reach the output only when the next piece would not
 * fit, or at FinishSegmentJoin. MakeSegmentJoin must come first and FinishSegmentJoin last.
 */
#include "codec/segment_join.h"

#include <algorithm>
#include <cstring>

namespace {

// The shape of a group: how many items one flag word describes, its bytes,
// and the bytes of a literal (flag 1) and of a match (flag 0).
struct GroupShape {
  int items;
  uint32_t flag_bytes;
  uint32_t literal_bytes;
  uint32_t match_bytes;
};

GroupShape ShapeOf(JoinedCodec codec) {
  // SSZL: one flag byte for eight items, a literal of one byte, a match of two; Wp16: four flag
  // bytes for 32 items, each item two bytes.
  return codec == JoinedCodec::kSszl ? GroupShape{8, 1, 1, 2} : GroupShape{32, 4, 2, 2};
}

uint32_t LoadFlags(const uint8_t* at, uint32_t bytes) {
  uint32_t flags = 0;
  for (uint32_t k = 0; k < bytes; ++k) flags |= uint32_t{at[k]} << (8 * k);
  return flags;
}

// A count of 32 is handled apart because shifting 1u by 32 is undefined.
uint32_t LowBits(uint32_t value, int count) {
  return count >= 32 ? value : value & ((1u << count) - 1);
}

int CountBits(uint32_t value) {
  int count = 0;
  for (; value != 0; value &= value - 1) ++count;
  return count;
}

bool Send(SegmentJoin* join, const uint8_t* bytes, uint32_t size, const EncodeOutput& output) {
  // Sends are flag bytes (at most 4) or a payload (at most 64), so one flush of `out` always
  // leaves room.
  if (join->out_size + size > sizeof join->out) {
    if (!output.write(output.context, join->out, join->out_size)) return false;
    join->written += join->out_size;
    join->out_size = 0;
  }
  std::memcpy(join->out + join->out_size, bytes, size);
  join->out_size += size;
  return true;
}

bool SendOpenGroup(SegmentJoin* join, const GroupShape& shape, const EncodeOutput& output) {
  uint8_t flags[4];
  for (uint32_t k = 0; k < shape.flag_bytes; ++k) flags[k] = static_cast<uint8_t>(join->flags >> (8 * k));
  if (!Send(join, flags, shape.flag_bytes, output) ||
      !Send(join, join->payload, join->payload_size, output)) {
    return false;
  }
  join->flags = 0;
  join->items = 0;
  join->payload_size = 0;
  return true;
}

}  // namespace

void MakeSegmentJoin(SegmentJoin* join, JoinedCodec codec) {
  join->codec = codec;
  join->flags = 0;
  join->items = 0;
  join->payload_size = 0;
  join->written = 0;
  join->out_size = 0;
}

bool JoinSegment(SegmentJoin* join, const uint8_t* bytes, const SegmentCode& code,
                 const EncodeOutput& output) {
  GroupShape shape = ShapeOf(join->codec);
  uint64_t at = 0;
  uint64_t left = code.items;
  while (left > 0) {
    // A group of the segment: its flags and the items they describe.
    if (at + shape.flag_bytes > code.bytes) return false;
    uint32_t flags = LoadFlags(bytes + at, shape.flag_bytes);
    at += shape.flag_bytes;
    // A segment's last group may describe fewer items than its flags hold; only `left` count, and
    // the bits past them are ignored.
    int count = static_cast<int>(std::min<uint64_t>(left, static_cast<uint64_t>(shape.items)));
    left -= static_cast<uint64_t>(count);
    while (count > 0) {
      // As many as the open group takes, moved with their flags.
      int take = std::min(count, shape.items - join->items);
      uint32_t taken = LowBits(flags, take);
      int literals = CountBits(taken);
      uint32_t size = static_cast<uint32_t>(literals) * shape.literal_bytes +
                      static_cast<uint32_t>(take - literals) * shape.match_bytes;
      if (at + size > code.bytes) return false;
      join->flags |= taken << join->items;
      std::memcpy(join->payload + join->payload_size, bytes + at, size);
      join->payload_size += size;
      join->items += take;
      at += size;
      // `take` is 32 for a whole Wp16 group, where a shift by 32 would be undefined.
      flags = take >= 32 ? 0 : flags >> take;
      count -= take;
      if (join->items == shape.items && !SendOpenGroup(join, shape, output)) return false;
    }
  }
  // The items must use exactly the segment's bytes; bytes left over mean code.items did not
  // describe them.
  return at == code.bytes;
}

bool FinishSegmentJoin(SegmentJoin* join, const EncodeOutput& output) {
  GroupShape shape = ShapeOf(join->codec);
  // The open group's unused flag bits are already 0, since flags were cleared when the last group
  // was sent or the join made.
  if (join->items > 0 && !SendOpenGroup(join, shape, output)) return false;
  if (join->out_size > 0) {
    if (!output.write(output.context, join->out, join->out_size)) return false;
    join->written += join->out_size;
    join->out_size = 0;
  }
  return true;
}
