#include "codec/wp16.h"

#include <algorithm>
#include <cstring>

#include "codec/buffers.h"
#include "codec/stream.h"

// Two ways through the token stream, giving the same bytes:
//
// - One step exactly as the format's rule, with the limit test before it;
//   every stored byte at or past stored_size reads as zero.
// - A whole control word of 32 tokens with no test at all, when at its
//   start the bounds show that none of the 32 limit tests could stop and no
//   match could be shortened by the budget: the word and its tokens lie
//   inside the stored bytes, the most units it can make still leave out_pos
//   at or below unpacked_size, and the budget covers them. The bound is the
//   one from the word's popcount (33 units a match), or near the end its
//   exact units.
namespace {

constexpr uint32_t kControlBytes = 4;
constexpr uint32_t kTokenBytes = 2;
constexpr uint32_t kTokensPerWord = 32;
constexpr uint32_t kMaxMatchUnits = 33;

// A step starts with out_pos <= unpacked_size and writes one match of at
// most 33 units: the one-step path writes below unpacked_size + 66, the
// farthest either path writes (kWp16OutputReach); it reads no stored byte
// past stored_size, nor does a whole word (kWp16InputReach).
static_assert(kWp16OutputReach == 2 * kMaxMatchUnits && kWp16InputReach == 0,
              "the reach stated in wp16.h is this decoder's");
static_assert(kWp16OutputReach <= kBufferSlack, "a step's overrun must fit the slack");

// The whole-word path copies in blocks of 16 bytes: two at least for a run
// of literals (at most 31 units, 62 bytes, or none), two, four or five for
// a match (at most 66 bytes). A run reads and writes up to 32 bytes past its
// end, a match writes up to 30 past its end (one of 17 units, 34 bytes,
// takes four blocks; one of a short period writes 14 past at most, in
// whole periods), and a match of distance 0 writes 66 zero bytes from its
// start. So a whole word reads at most kFastWordInputReach bytes from its
// control word, all of them stored bytes, and writes at most 32 bytes past
// its last unit, or 66 from the start of a match of distance 0 ending it:
// at most 62 past unpacked_size, since its units end at or below it.
constexpr uint32_t kBlock = 16;
constexpr uint32_t kWordBytes = kControlBytes + kTokensPerWord * kTokenBytes;
constexpr uint32_t kFastWordInputReach = kWordBytes + 2 * kBlock;
// The most units a whole word makes: 32 matches of 33.
constexpr uint32_t kMaxWordUnits = kTokensPerWord * kMaxMatchUnits;

// The 32-bit and 16-bit values at `at` of the `size` bytes at `bytes`,
// with every byte at or past `size` read as zero.
uint32_t Load32Bounded(const uint8_t* bytes, uint64_t size, uint64_t at) {
  if (at + 4 <= size) return LoadLe32(bytes + at);
  uint32_t value = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    if (at + k < size) value |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
  }
  return value;
}

uint16_t Load16Bounded(const uint8_t* bytes, uint64_t size, uint64_t at) {
  if (at + 2 <= size) return LoadLe16(bytes + at);
  return at < size ? bytes[at] : 0;
}

// Copies `bytes` bytes from `source` in blocks of 16, `kFirst` blocks at
// least: most runs and matches take no more, so the loop after them is
// seldom entered and its branch seldom mispredicted.
template <uint32_t kFirst>
inline void CopyBlocks(uint8_t* target, const uint8_t* source, uint32_t bytes) {
  for (uint32_t k = 0; k < kFirst * kBlock; k += kBlock) Copy16(target + k, source + k);
  for (uint32_t k = kFirst * kBlock; k < bytes; k += kBlock) Copy16(target + k, source + k);
}
// Runs of literals, mostly short, take two blocks first.
constexpr uint32_t kRunBlocks = 2;

// The number of set bits (no instruction for it is assumed).
inline uint32_t CountBits(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// A match of distance 1 to 7 units (2 to 14 bytes back): the first 16
// bytes of its repeated pattern are built in two values from the bytes
// back, and stored at whole numbers of periods from its start while they
// start before its end (so nothing is written 16 bytes or more past it).
// No store is read back. How the two values are built depends only on the
// distance, so it is looked up (kShortUnitPatterns); out of line: seldom
// taken, and kept out of the hot loop's registers.
struct ShortUnitPattern {
  uint64_t mask;    // keeps the bytes of one period (up to 8), or for a
                    // period over 8 bytes those of its second 8 bytes
  uint64_t repeat;  // a product by it places periods side by side in 8 bytes
  uint32_t right;   // the high 8 bytes from the low: shifted right by the
  uint32_t left;    // phase of the 8th byte, or-ed with them shifted left
                    // (left 64: nothing), or for a period over 8 bytes the
                    // period's start shifted left past its second 8 bytes
  uint32_t step;    // the whole periods in 16 bytes
};
struct ShortUnitPatterns {
  // By distance in units, 1 to 7. Entry 0 is never read: a match of
  // distance 0 writes zeros, and its step of 0 would never end the stores.
  ShortUnitPattern of[8];
};
constexpr ShortUnitPatterns MakeShortUnitPatterns() {
  ShortUnitPatterns table = {};
  for (uint32_t distance = 1; distance < 8; ++distance) {
    ShortUnitPattern& p = table.of[distance];
    uint32_t back = 2 * distance;
    if (back <= 8) {
      // The periods side by side in 8 bytes; the next 8 start at phase
      // 8 mod back, that is `whole` periods and `phase` bytes in.
      uint32_t whole = 8 / back * back;
      uint32_t phase = 8 - whole;
      p.mask = back == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * back)) - 1;
      for (uint32_t at = 0; at < 8; at += back) p.repeat |= uint64_t{1} << (8 * at);
      p.right = 8 * phase;
      p.left = phase == 0 ? 64 : 8 * (whole - phase);
      p.step = phase == 0 ? 16 : 2 * whole;
    } else {
      // One period and the start of the next.
      p.mask = (uint64_t{1} << (8 * (back - 8))) - 1;
      p.left = 8 * (back - 8);
      p.step = back;
    }
  }
  return table;
}
constexpr ShortUnitPatterns kShortUnitPatterns = MakeShortUnitPatterns();

__attribute__((noinline)) void CopyShortMatch(uint8_t* target, uint32_t distance, uint32_t bytes) {
  const ShortUnitPattern& p = kShortUnitPatterns.of[distance];
  const uint8_t* source = target - 2 * distance;
  // Only the first 2 * distance bytes at `source` belong to the pattern.
  uint64_t first = LoadLe64(source);
  uint64_t low, high;
  if (distance <= 4) {
    low = (first & p.mask) * p.repeat;
    // A shift by 64 is not defined: by 1, then by left - 1; with left 64
    // the result is 0, since the low bit of low << 1 is clear.
    high = low >> p.right | (low << 1) << (p.left - 1);
  } else {
    low = first;
    high = (LoadLe64(source + 8) & p.mask) | first << p.left;
  }
  for (uint32_t at = 0; at < bytes; at += p.step) {
    StoreLe64(target + at, low);
    StoreLe64(target + at + 8, high);
  }
}

// A match of `length` units from `distance` units back, inside the output
// (out_pos >= 2 * distance): in blocks when its overlap allows them, two
// (most matches take no more: a branch on the length is seldom
// mispredicted), then two or three more; from its repeated pattern when
// the distance is shorter; zeros for distance 0 (each unit is its own
// source, not produced yet).
inline void CopyMatch(uint8_t* target, uint32_t distance, uint32_t length) {
  uint32_t back = 2 * distance;
  uint32_t bytes = 2 * length;
  if (__builtin_expect(back >= kBlock, 1)) {
    // Each block's source ends at least 16 bytes before its target begins.
    const uint8_t* source = target - back;
    Copy16(target, source);
    Copy16(target + 16, source + 16);
    if (__builtin_expect(bytes > 32, 0)) {
      Copy16(target + 32, source + 32);
      Copy16(target + 48, source + 48);
      if (bytes > 64) Copy16(target + 64, source + 64);
    }
    return;
  }
  if (distance == 0) {
    std::memset(target, 0, 2 * kMaxMatchUnits);
    return;
  }
  CopyShortMatch(target, distance, bytes);
}

// `length` units from `distance` units back (at most 2047, inside the
// history), unit by unit, to `target`.
inline void CopyUnitsOneByOne(uint8_t* target, uint32_t distance, uint32_t length) {
  uint32_t back = 2 * distance;
  for (uint32_t at = 0; at < 2 * length; at += 2) std::memcpy(target + at, target + at - back, 2);
}

// True when a word making `units` units can run with no test: the budget
// covers them and out_pos stays at or below unpacked_size.
inline bool WordFits(uint32_t units, uint32_t units_left, uint32_t out_pos,
                     uint32_t unpacked_size) {
  return units_left >= units && out_pos <= unpacked_size && unpacked_size - out_pos >= 2 * units;
}

// The units the 32 tokens of `control_word` make when no match is
// shortened: the exact bound of a whole word.
inline uint32_t WordUnits(uint32_t control_word, const uint8_t* in) {
  uint32_t units = 0;
  for (uint32_t k = 0; k < kTokensPerWord; ++k, control_word >>= 1) {
    units += control_word & 1 ? 1 : (LoadLe16(in + kTokenBytes * k) & 0x1Fu) + 2;
  }
  return units;
}

// The 32 tokens of `control_word`, whose tokens start at `in`, with no
// limit test, to `op`: the caller has checked the whole-word bounds.
// Returns where the word's units end. Inlined into both callers: out of
// line, the call cost 2 to 3% of the decoding time.
KOBREX_ALWAYS_INLINE uint8_t* DecodeWord(uint32_t control_word, const uint8_t* in, uint8_t* op) {
  // Visit the matches only: the literals before each, and those after the
  // last, are one run of units copied as they stand. `pending` holds the
  // tokens not visited yet from its low end, a set bit for a match, with a
  // set bit above them: the run before the next match, or the last run, is
  // its count of trailing zeros.
  uint64_t pending = (~uint64_t{control_word} & 0xFFFFFFFFu) | uint64_t{1} << kTokensPerWord;
  while ((pending & (pending - 1)) != 0) {
    uint32_t run = static_cast<uint32_t>(__builtin_ctzll(pending));
    pending >>= run;
    pending >>= 1;
    CopyBlocks<kRunBlocks>(op, in, 2 * run);
    op += 2 * run;
    in += 2 * run;
    uint32_t token = LoadLe16(in);
    in += kTokenBytes;
    uint32_t length = (token & 0x1Fu) + 2;
    CopyMatch(op, token >> 5, length);  // the history covers 2047 units back
    op += 2 * length;
  }
  uint32_t run = static_cast<uint32_t>(__builtin_ctzll(pending));
  CopyBlocks<kRunBlocks>(op, in, 2 * run);
  return op + 2 * run;
}

}  // namespace

bool IsWp16Stream(const uint8_t* stored, uint32_t stored_size) {
  return stored_size >= 4 && LoadLe32(stored) == kWp16Magic;
}

void BeginWp16Decoder(const uint8_t* stored, uint32_t stored_size, uint32_t unpacked_size,
                      Wp16Decoder* decoder) {
  uint32_t expanded_size = Load32Bounded(stored, stored_size, 4);
  decoder->stored_size = stored_size;
  decoder->unpacked_size = unpacked_size;
  decoder->units_left = (expanded_size >> 1) + (expanded_size & 1);
  decoder->control_word = 0;
  decoder->flags_left = 0;
  decoder->in_pos = kWp16HeaderSize;
  decoder->out_pos = 0;
}

bool DecodeWp16Steps(Wp16Decoder* decoder, const uint8_t* in, uint64_t in_start, uint64_t in_end,
                     uint8_t* window, size_t* pos, size_t limit) {
  // Every byte before out_pos is written by a step, since no step reads a
  // byte it has not written (distance 0 writes zeros, sources before the
  // start are the history's zeros).
  const uint32_t stored_size = decoder->stored_size;
  const uint32_t unpacked_size = decoder->unpacked_size;
  const bool final = in_end == stored_size;
  uint32_t units_left = decoder->units_left;
  uint32_t control_word = decoder->control_word;
  uint32_t flags_left = decoder->flags_left;
  // Wide, so that it cannot wrap however close stored_size is to 2^32.
  uint64_t in_pos = decoder->in_pos;
  uint32_t out_pos = decoder->out_pos;
  uint8_t* op = window + *pos;
  const uint64_t in_size = in_end - in_start;  // the bytes at hand, from `in`
  bool finished = false;
  for (;;) {
    size_t w = static_cast<size_t>(op - window);
    if (w > limit) break;
    if (flags_left == 0 && in_pos + kFastWordInputReach <= in_end) {
      // First as many whole words as the bounds allow whatever the words
      // hold, each reading kWordBytes and at most kFastWordInputReach from
      // its start and making at most kMaxWordUnits: none of them needs a
      // test of its own.
      uint64_t words = (in_end - in_pos - kFastWordInputReach) / kWordBytes + 1;
      words = std::min<uint64_t>(words, units_left / kMaxWordUnits);
      words = std::min<uint64_t>(
          words, out_pos <= unpacked_size ? (unpacked_size - out_pos) / (2 * kMaxWordUnits) : 0);
      words = std::min<uint64_t>(words, (limit - w) / (2 * kMaxWordUnits) + 1);
      if (words > 0) {
        const uint8_t* at = in + (in_pos - in_start);
        uint8_t* const op_before = op;
        for (uint64_t k = 0; k < words; ++k, at += kWordBytes) {
          __builtin_prefetch(at + kPrefetchAhead);
          __builtin_prefetch(op + kPrefetchAhead, 1);
          op = DecodeWord(LoadLe32(at), at + kControlBytes, op);
        }
        uint32_t bytes = static_cast<uint32_t>(op - op_before);
        out_pos += bytes;
        units_left -= bytes / 2;
        in_pos += words * kWordBytes;
        continue;
      }

      const uint8_t* at = in + (in_pos - in_start);
      __builtin_prefetch(at + kPrefetchAhead);
      __builtin_prefetch(op + kPrefetchAhead, 1);
      uint32_t word = LoadLe32(at);
      uint32_t literals = CountBits(word);
      uint32_t most_units = literals + kMaxMatchUnits * (kTokensPerWord - literals);
      // Near the end of the budget or of the output the bound from the
      // popcount is too coarse: the word's own lengths give the exact one.
      if (!WordFits(most_units, units_left, out_pos, unpacked_size)) {
        most_units = WordUnits(word, at + kControlBytes);
      }
      if (WordFits(most_units, units_left, out_pos, unpacked_size)) {
        uint8_t* end = DecodeWord(word, at + kControlBytes, op);
        uint32_t bytes = static_cast<uint32_t>(end - op);
        op = end;
        out_pos += bytes;
        units_left -= bytes / 2;
        in_pos += kControlBytes + kTokensPerWord * kTokenBytes;
        continue;
      }
    }
    // The limit test before every step; equality does not stop. Each step
    // consumes two or more stored bytes, so the loop ends.
    if (in_pos > stored_size || out_pos > unpacked_size) {
      finished = true;
      break;
    }
    // The step's control word and token must be at hand, unless they lie
    // past the stored bytes (and read as zero).
    uint64_t step_bytes = flags_left == 0 ? kControlBytes + kTokenBytes : kTokenBytes;
    if (!final && in_pos + step_bytes > in_end) break;
    uint64_t at = in_pos - in_start;
    if (flags_left == 0) {
      control_word = Load32Bounded(in, in_size, at);
      at += kControlBytes;
      in_pos += kControlBytes;
      flags_left = kTokensPerWord;
    }
    uint32_t flag = control_word & 1;
    control_word >>= 1;
    --flags_left;
    uint16_t token = Load16Bounded(in, in_size, at);
    in_pos += kTokenBytes;
    if (flag) {
      StoreLe16(op, token);
      op += 2;
      out_pos += 2;
      --units_left;  // a literal never looks at the budget; it may wrap
      continue;
    }
    uint32_t length = (token & 0x1Fu) + 2;
    uint32_t distance = token >> 5;
    if (length > units_left) length = units_left;
    units_left -= length;
    if (distance == 0) {
      std::memset(op, 0, 2 * length);  // each unit its own source: zero
    } else {
      CopyUnitsOneByOne(op, distance, length);
    }
    op += 2 * length;
    out_pos += 2 * length;
  }
  decoder->units_left = units_left;
  decoder->control_word = control_word;
  decoder->flags_left = flags_left;
  decoder->in_pos = in_pos;
  decoder->out_pos = out_pos;
  *pos = static_cast<size_t>(op - window);
  return finished;
}

bool DecodeWp16(const uint8_t* stored, uint32_t stored_size, uint8_t* decoded,
                uint32_t unpacked_size) {
  Wp16Stop stop;
  return DecodeWp16Stopping(stored, stored_size, decoded, unpacked_size, &stop);
}

bool DecodeWp16Stopping(const uint8_t* stored, uint32_t stored_size, uint8_t* decoded,
                        uint32_t unpacked_size, Wp16Stop* stop) {
  *stop = {0, 0};
  if (!IsWp16Stream(stored, stored_size)) return false;
  Wp16Decoder decoder;
  BeginWp16Decoder(stored, stored_size, unpacked_size, &decoder);
  // The first 4096 output bytes through a small window whose history is
  // zeros; from there on `decoded` holds its own history.
  uint8_t first[kHistory + kHistory + kBufferSlack] = {};
  size_t pos = kHistory;
  bool finished =
      DecodeWp16Steps(&decoder, stored, 0, stored_size, first, &pos, kHistory + kHistory - 1);
  std::memcpy(decoded, first + kHistory, std::min(decoder.out_pos, unpacked_size));
  if (!finished) {
    pos = decoder.out_pos;
    DecodeWp16Steps(&decoder, stored, 0, stored_size, decoded, &pos, SIZE_MAX - kBufferSlack);
  }
  // The clear, for what the stream never produced (blocks may have written a
  // few bytes there).
  uint32_t out_pos = decoder.out_pos;
  if (out_pos < unpacked_size) std::memset(decoded + out_pos, 0, unpacked_size - out_pos);
  *stop = {decoder.in_pos, out_pos};
  return true;
}

void BeginWp16Stream(StreamInput* input, StreamOutput* output, Wp16StreamState* stream) {
  BeginWp16Decoder(input->buffer, static_cast<uint32_t>(std::min<uint64_t>(input->end, 8)),
                   static_cast<uint32_t>(output->size), &stream->decoder);
  stream->decoder.stored_size = static_cast<uint32_t>(input->size);
  stream->input = input;
  stream->output = output;
}

StreamStep StepWp16Stream(Wp16StreamState* stream) {
  StreamInput* input = stream->input;
  StreamOutput* output = stream->output;
  while (!DecodeWp16Steps(&stream->decoder, input->buffer, input->start, input->end, output->window,
                          &output->pos, output->limit)) {
    if (output->pos > output->limit) {
      FlushStreamOutput(output);
      return StreamStep::kFlushed;
    }
    if (!ReadMoreInput(input, stream->decoder.in_pos, input->capacity)) {
      return StreamStep::kReadFailed;
    }
  }
  return StreamStep::kEnded;
}

void EndWp16Stream(Wp16StreamState* stream) {
  const Wp16Decoder& decoder = stream->decoder;
  StreamOutput* output = stream->output;
  output->produced = decoder.out_pos;
  // Output comes in whole units: an odd size leaves the last one's second
  // byte over, which is no excess.
  uint64_t whole_units = (output->size + 1) & ~uint64_t{1};
  output->coded_left =
      decoder.out_pos > whole_units || (decoder.out_pos >= output->size && decoder.units_left > 0);
}

StreamResult StreamWp16(StreamInput* input, StreamOutput* output) {
  Wp16StreamState stream;
  BeginWp16Stream(input, output, &stream);
  for (StreamStep step; (step = StepWp16Stream(&stream)) != StreamStep::kEnded;) {
    if (step == StreamStep::kReadFailed) return StreamResult::kReadFailed;
  }
  EndWp16Stream(&stream);
  FinishStreamOutput(output);
  // Every stored byte is read, as when the member is read whole.
  if (!ReadInputToEnd(input)) return StreamResult::kReadFailed;
  return output->failed ? StreamResult::kWriteFailed : StreamResult::kComplete;
}
