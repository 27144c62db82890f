#include "codec/sszl.h"

#include <algorithm>
#include <cstring>

#include "codec/buffers.h"
#include "codec/stream.h"

// The decoder writes into an output window and keeps no ring: ring slot s
// holds the latest output byte whose index is congruent to s modulo 4096,
// so a match at output index i with position p copies from distance
// d = ((i - p - 19) & 4095) + 1 (1 to 4096), which lies in the window's
// history. Before output byte 0 the history is 4096 zero bytes, the slots
// never written.
//
// Entry assumptions of the group loop, tested once per flag byte as the
// format's group test: j <= packed_size and i <= unpacked_size.
namespace {

constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kRingMask = kRingSize - 1;
// Position p names ring slot p + 18: position 4078 names output byte 0.
constexpr uint32_t kPositionBias = 18;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 18;

// A group is a flag byte and eight items of at most two bytes: it reads at
// most 17 bytes. Eight matches of 18 bytes write at most 144.
constexpr uint32_t kGroupMaxInput = 1 + 8 * 2;
constexpr uint32_t kGroupMaxOutput = 8 * kMaxMatch;

// The fast groups copy in blocks of 8 bytes: a run of literals by one block
// per run of at most 8, reading and writing up to 7 bytes past the run; a
// match by 24 bytes from its start (its 18 bytes and 6 more: three blocks
// of 8 in order, or stores of its pattern when its distance is below 8).
// A group's last item starts at most 7 * 18 = 126 bytes after the group's
// output index i. kFastGroupInputReach is the stored bytes a group must
// have from its start to be decoded fast: its 17 and the 7 more a block
// starting at its last literal reads. A group of eight matches still copies
// the block of its empty last run, from its 18th byte: one byte past those
// 24 (kSszlInputReach), and 144 + 8 bytes past i <= unpacked_size
// (kSszlOutputReach).
constexpr uint32_t kBlock = 8;
constexpr uint32_t kFastGroupInputReach = kGroupMaxInput + kBlock - 1;
static_assert(kSszlInputReach == 1 && kSszlOutputReach == kGroupMaxOutput + kBlock,
              "the reach stated in sszl.h is this loop's");
// A group of eight literals: its flag byte 0xFF and eight stored bytes.
// Four of them are decoded at once when the fourth starts where a fast
// group may: they read 4 * 9 = 36 bytes, fewer than the fourth's start + 24,
// and write 32 bytes from i, ending 7 bytes past the fourth group's i, as
// a single literal group would.
constexpr uint32_t kLiteralGroup = 1 + kBlock;
static_assert(kSszlInputReach <= kBufferSlack && kSszlOutputReach <= kBufferSlack,
              "a group's overrun must fit the slack");

inline uint32_t Distance(uint32_t i, uint32_t b0, uint32_t b1) {
  uint32_t position = b0 | (b1 >> 4) << 8;
  return ((i - position - kPositionBias - 1) & kRingMask) + 1;
}

// One group, item by item, near the end of the stored bytes: `group` holds
// its 17 bytes, `op` is where output index *i_inout goes. Returns the input
// bytes the group used and advances *i_inout and *op_inout.
inline uint32_t DecodeGroupCarefully(const uint8_t* group, uint8_t** op_inout, uint32_t* i_inout) {
  uint8_t* op = *op_inout;
  uint32_t i = *i_inout;
  uint32_t flags = group[0];
  uint32_t used = 1;
  for (int item = 0; item < 8; ++item, flags >>= 1) {
    if (flags & 1) {
      *op++ = group[used++];
      ++i;
      continue;
    }
    uint32_t b0 = group[used];
    uint32_t b1 = group[used + 1];
    used += 2;
    uint32_t length = (b1 & 0x0F) + kMinMatch;
    uint32_t distance = Distance(i, b0, b1);
    for (uint32_t k = 0; k < length; ++k, ++op) *op = op[-static_cast<ptrdiff_t>(distance)];
    i += length;
  }
  *op_inout = op;
  *i_inout = i;
  return used;
}

// The pattern of a match of distance 1 to 7 in 8 bytes, from the `distance`
// bytes before it as the low bytes of a value: mask[distance] keeps those
// bytes, a product by repeat[distance] places copies of them side by side
// (they never carry into each other), and whole_periods[distance] is the
// length of the whole periods in 8 bytes. Entry 0 is never read; from 8 on
// a match is copied in blocks.
struct ShortPatterns {
  uint64_t mask[kBlock];
  uint64_t repeat[kBlock];
  uint8_t whole_periods[kBlock];
};
constexpr ShortPatterns MakeShortPatterns() {
  ShortPatterns patterns = {};
  for (uint32_t distance = 1; distance < kBlock; ++distance) {
    patterns.mask[distance] = (uint64_t{1} << (8 * distance)) - 1;
    for (uint32_t at = 0; at < kBlock; at += distance) {
      patterns.repeat[distance] |= uint64_t{1} << (8 * at);
    }
    patterns.whole_periods[distance] = static_cast<uint8_t>(kBlock / distance * distance);
  }
  return patterns;
}
constexpr ShortPatterns kShortPatterns = MakeShortPatterns();

// Copies a match from `distance` back (1 to 7): 24 bytes are written
// from `target`, covering the longest match (the caller advances by the
// match's own length).
inline void CopyShortMatch(uint8_t* target, uint32_t distance) {
  const uint8_t* source = target - distance;
  // The pattern of its `distance` bytes in a register, stored
  // three times, a whole number of periods apart (5 bytes at least, so the
  // three stores cover 18 bytes). Bytes past the source's `distance` are
  // masked off.
  uint64_t last = LoadLe64(source) & kShortPatterns.mask[distance];
  uint64_t pattern = last * kShortPatterns.repeat[distance];
  uint32_t step = kShortPatterns.whole_periods[distance];
  StoreLe64(target, pattern);
  StoreLe64(target + step, pattern);
  StoreLe64(target + 2 * step, pattern);
}

// For each flag byte, its runs of literals: the number before each match
// in turn, then after the last, four bits each from the low end, and the
// number of matches.
struct GroupRuns {
  uint32_t runs;
  uint32_t matches;
};
struct GroupRunTable {
  GroupRuns row[256];
};
constexpr GroupRunTable MakeGroupRuns() {
  GroupRunTable table = {};
  for (uint32_t flags = 0; flags < 256; ++flags) {
    uint32_t run = 0, shift = 0, matches = 0;
    for (uint32_t item = 0; item < 8; ++item) {
      if ((flags >> item) & 1) {
        ++run;
      } else {
        table.row[flags].runs |= run << shift;
        shift += 4;
        run = 0;
        ++matches;
      }
    }
    // After eight matches the last run is empty, and so are the bits past
    // the eighth field: 32 bits hold all.
    if (shift < 32) table.row[flags].runs |= run << shift;
    table.row[flags].matches = matches;
  }
  return table;
}
constexpr GroupRunTable kGroupRuns = MakeGroupRuns();

// The groups whose kFastGroupInputReach bytes all lie in `coded` (which
// holds the coded bytes from input index `coded_start`), up to input index
// `input_limit`, and whose output starts at or before `op_last`. Advances
// j, i and op.
inline void DecodeGroupsFast(const uint8_t* coded, uint64_t coded_start, uint64_t input_limit,
                             uint8_t* op_last, uint64_t* j, uint32_t* i, uint8_t** op_inout) {
  const uint8_t* in = coded + (*j - coded_start);
  const uint8_t* const in_start = in;
  const uint8_t* in_end = coded + (input_limit - coded_start);
  uint8_t* op = *op_inout;
  uint8_t* const op_start = op;
  // A copy: the stores through op may alias *i as far as the compiler knows.
  const uint32_t i_start = *i;
  // The output index modulo 4096 follows op's address. A match at output
  // index i with position p has the distance ((i - p - 19) & 4095) + 1, so
  // minus its distance is ~((i - p - 19) & 4095) = (p - i + 18) | ~4095:
  // the low 12 bits of p - i + 18 = p - op - ring_low, all bits above set.
  // As a signed offset it is added to op directly.
  const uintptr_t ring_low = i_start - reinterpret_cast<uintptr_t>(op_start) - kPositionBias;
  // The flag byte and row of the group at `in`, and while its items are
  // decoded those of the group after it: a group of m matches takes
  // 9 + m bytes, so the next flag byte is known from the row alone, and its
  // row is at hand when the mispredicted end of the match loop is.
  uint32_t flags = *in;
  GroupRuns group = kGroupRuns.row[flags];
  while (in < in_end && op <= op_last) {
    __builtin_prefetch(in + kPrefetchAhead);
    __builtin_prefetch(op + kPrefetchAhead, 1);
    // At most 17 bytes on: within the group's kFastGroupInputReach.
    uint32_t next_flags = in[kLiteralGroup + group.matches];
    GroupRuns next_group = kGroupRuns.row[next_flags];
    ++in;
    if (flags == 0xFF) {  // eight literals: most groups of incompressible data
      Copy8(op, in);
      op += 8;
      in += 8;
      // Then four groups at a time while all four are literal groups and
      // the last of them passes its test (so the three before it do).
      if (next_flags == 0xFF) {
        while (in + 3 * kLiteralGroup < in_end && op + 3 * kBlock <= op_last &&
               (in[0] & in[kLiteralGroup] & in[2 * kLiteralGroup] & in[3 * kLiteralGroup]) ==
                   0xFF) {
          __builtin_prefetch(in + kPrefetchAhead);
          __builtin_prefetch(op + kPrefetchAhead, 1);
          Copy8(op, in + 1);
          Copy8(op + 8, in + 1 + kLiteralGroup);
          Copy8(op + 16, in + 1 + 2 * kLiteralGroup);
          Copy8(op + 24, in + 1 + 3 * kLiteralGroup);
          op += 4 * kBlock;
          in += 4 * kLiteralGroup;
        }
        // The loop may have moved on: the row of the group now at `in`.
        next_flags = *in;
        next_group = kGroupRuns.row[next_flags];
      }
      flags = next_flags;
      group = next_group;
      continue;
    }
    // Visit the matches only: the literals before each, and those after
    // the last, are one run, copied in one block (a run may be empty). The
    // runs' lengths come from the flag byte's row of kGroupRuns.
    uint32_t runs = group.runs;
    uint32_t matches = group.matches;  // 1 to 8: the flag byte is not 0xFF
    do {
      uint32_t literals = runs & 0x0F;
      runs >>= 4;
      Copy8(op, in);
      op += literals;
      in += literals;
      uint32_t b0 = in[0];
      uint32_t b1 = in[1];
      in += 2;
      // Minus the distance, -4096 to -1.
      const intptr_t offset = static_cast<intptr_t>(
          ((b0 | (b1 & 0xF0) << 4) - reinterpret_cast<uintptr_t>(op) - ring_low) |
          ~uintptr_t{kRingMask});
      const uint8_t* source = op + offset;
      // From 8 bytes back on, each block's source ends before its target
      // begins, so blocks in order copy what overlapping bytes would. Three
      // blocks of 8 decoded text and binaries faster than one of 16 and one
      // of 8, and they take distances of 8 to 15 on the likely path.
      if (__builtin_expect(offset <= -static_cast<intptr_t>(kBlock), 1)) {
        Copy8(op, source);
        Copy8(op + 8, source + 8);
        Copy8(op + 16, source + 16);
      } else {
        CopyShortMatch(op, static_cast<uint32_t>(-offset));
      }
      op += (b1 & 0x0F) + kMinMatch;
    } while (--matches != 0);
    Copy8(op, in);  // the last run: what is left of `runs`
    op += runs;
    in += runs;
    flags = next_flags;
    group = next_group;
  }
  *j += static_cast<uint64_t>(in - in_start);
  *i = i_start + static_cast<uint32_t>(op - op_start);
  *op_inout = op;
}

}  // namespace

uint32_t SszlDeclaredSize(const uint8_t* stored, uint32_t stored_size) {
  if (stored_size < kSszlHeaderSize || LoadLe32(stored) != kSszlMagic) return 0;
  return LoadLe32(stored + 12);
}

void BeginSszlDecoder(const uint8_t* header, SszlDecoder* decoder) {
  decoder->packed_size = LoadLe32(header + 8);
  decoder->unpacked_size = LoadLe32(header + 12);
  decoder->input_index = 0;
  decoder->output_index = 0;
}

bool DecodeSszlGroups(SszlDecoder* decoder, const uint8_t* coded, uint64_t coded_start,
                      uint64_t coded_end, bool coded_final, uint8_t* window, size_t* pos,
                      size_t limit) {
  uint32_t packed_size = decoder->packed_size;
  uint32_t unpacked_size = decoder->unpacked_size;
  // Groups starting below these input indexes may be read in place.
  uint64_t fast_end = coded_end - coded_start >= kFastGroupInputReach
                          ? coded_end - kFastGroupInputReach + 1
                          : coded_start;
  uint64_t direct_end =
      coded_end - coded_start >= kGroupMaxInput ? coded_end - kGroupMaxInput + 1 : coded_start;
  // The input index counts on past 2^32 - 1 rather than wrap: an index
  // beyond packed_size ends decoding whatever packed_size is.
  uint64_t j = decoder->input_index;
  uint32_t i = decoder->output_index;
  uint8_t* op = window + *pos;
  bool finished = false;
  for (;;) {
    if (!(j <= packed_size && i <= unpacked_size)) {
      finished = true;
      break;
    }
    size_t w = static_cast<size_t>(op - window);
    if (w > limit) break;
    if (j < fast_end) {
      uint64_t input_limit = std::min(fast_end, uint64_t{packed_size} + 1);
      // The group test on i, and the window's own end.
      uint8_t* op_last = window + std::min<size_t>(limit, w + (unpacked_size - i));
      DecodeGroupsFast(coded, coded_start, input_limit, op_last, &j, &i, &op);
    } else if (j < direct_end) {
      j += DecodeGroupCarefully(coded + (j - coded_start), &op, &i);
    } else if (coded_final) {
      // Near the end of the stored bytes: the group's bytes from a copy in
      // which everything past the stored bytes is zero.
      uint8_t group[kGroupMaxInput] = {};
      if (j < coded_end) {
        uint64_t present = std::min(coded_end - j, uint64_t{kGroupMaxInput});
        std::memcpy(group, coded + (j - coded_start), static_cast<size_t>(present));
      }
      j += DecodeGroupCarefully(group, &op, &i);
    } else {
      break;  // the group's bytes are not all here yet
    }
  }
  decoder->input_index = j;
  decoder->output_index = i;
  *pos = static_cast<size_t>(op - window);
  return finished;
}

SszlStop DecodeSszlCoded(const uint8_t* stored, uint32_t stored_size, uint8_t* out) {
  SszlDecoder decoder;
  BeginSszlDecoder(stored, &decoder);
  uint32_t unpacked_size = decoder.unpacked_size;
  const uint8_t* coded = stored + kSszlHeaderSize;
  uint64_t available = stored_size - kSszlHeaderSize;  // coded bytes actually stored
  // The first 4096 output bytes through a small window whose history is the
  // ring's zeros; from there on `out` holds its own history.
  uint8_t first[kHistory + kHistory + kBufferSlack] = {};
  size_t pos = kHistory;
  bool finished =
      DecodeSszlGroups(&decoder, coded, 0, available, true, first, &pos, kHistory + kHistory - 1);
  std::memcpy(out, first + kHistory, std::min(decoder.output_index, unpacked_size));
  if (!finished) {
    pos = decoder.output_index;
    DecodeSszlGroups(&decoder, coded, 0, available, true, out, &pos, SIZE_MAX - kBufferSlack);
  }
  // The copies in blocks may have written a few bytes past the last item;
  // output the coded data never produced is zero.
  uint32_t i = decoder.output_index;
  if (i < unpacked_size) std::memset(out + i, 0, unpacked_size - i);
  return {decoder.input_index, i};
}

void BeginSszlStream(StreamInput* input, StreamOutput* output, SszlStreamState* stream) {
  BeginSszlDecoder(input->buffer, &stream->decoder);
  stream->input = input;
  stream->output = output;
}

StreamStep StepSszlStream(SszlStreamState* stream) {
  StreamInput* input = stream->input;
  StreamOutput* output = stream->output;
  for (;;) {
    // The coded bytes in the buffer: after the header while it is there.
    const uint8_t* coded = input->buffer;
    uint64_t coded_start = input->start - kSszlHeaderSize;
    if (input->start < kSszlHeaderSize) {
      coded = input->buffer + kSszlHeaderSize;
      coded_start = 0;
    }
    if (DecodeSszlGroups(&stream->decoder, coded, coded_start, input->end - kSszlHeaderSize,
                         input->end == input->size, output->window, &output->pos, output->limit)) {
      return StreamStep::kEnded;
    }
    if (output->pos > output->limit) {
      FlushStreamOutput(output);
      return StreamStep::kFlushed;
    }
    if (!ReadMoreInput(input, kSszlHeaderSize + stream->decoder.input_index, input->capacity)) {
      return StreamStep::kReadFailed;
    }
  }
}

void EndSszlStream(SszlStreamState* stream) {
  const SszlDecoder& decoder = stream->decoder;
  stream->output->produced = decoder.output_index;
  // The last group may take items past the coded bytes (zeros, or the
  // bytes after them): coded data is left over only when the declared coded
  // bytes, as far as they are stored, were not all taken.
  stream->output->coded_left =
      decoder.input_index <
      std::min<uint64_t>(decoder.packed_size, stream->input->size - kSszlHeaderSize);
}

StreamResult StreamSszl(StreamInput* input, StreamOutput* output) {
  SszlStreamState stream;
  BeginSszlStream(input, output, &stream);
  for (StreamStep step; (step = StepSszlStream(&stream)) != StreamStep::kEnded;) {
    if (step == StreamStep::kReadFailed) return StreamResult::kReadFailed;
  }
  EndSszlStream(&stream);
  FinishStreamOutput(output);
  // Every stored byte is read, as when the member is read whole: an archive
  // that cannot be read fails the same way whatever the coded data says.
  if (!ReadInputToEnd(input)) return StreamResult::kReadFailed;
  return output->failed ? StreamResult::kWriteFailed : StreamResult::kComplete;
}

uint32_t DecodeSszl(const uint8_t* stored, uint32_t stored_size, uint8_t** decoded) {
  *decoded = nullptr;
  uint32_t unpacked_size = SszlDeclaredSize(stored, stored_size);
  if (unpacked_size == 0) return 0;
  // The buffer's size must stay a 32-bit size, as the format's sizes are.
  if (unpacked_size > UINT32_MAX - kBufferSlack) return 0;
  uint8_t* out = AllocateSlackBuffer(unpacked_size);
  if (out == nullptr) return 0;
  *decoded = out;
  DecodeSszlCoded(stored, stored_size, out);
  return unpacked_size;
}
