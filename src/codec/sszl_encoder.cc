#include "codec/sszl_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/buffers.h"
#include "codec/lz_parse.h"
#include "codec/memory_stream.h"
#include "codec/sszl.h"

// Matches are found in a window of the 4096 bytes before the current one. A match at output index i
// copying from distance d (1 to 4096) is written as position (i - d + 4078) mod 4096. Before the
// first 4096 bytes the ring's unwritten slots read as zeros: a run of zeros there is a match at
// distance 4096.
//
// Every literal costs 9 bits (its flag and its byte) and every match 17
// bits whatever its length: at level 9 the cheapest parse of each block is
// found exactly from each position's longest match.
//
// The input passes through a buffer of kKeep + kFill bytes: after each fill
// the items of every position whose matches can be seen in full are written,
// decoded again and sent out, and the buffer slides down, keeping at least
// kKeep bytes of history.
namespace {

constexpr uint32_t kWindow = 4096;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 18;
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 17;

constexpr uint32_t kKeep = kParseBlock;
constexpr uint32_t kFill = 4 * kParseBlock;
constexpr uint32_t kBufferBytes = kKeep + kFill;
// A greedy parse stops this far before the end of what is loaded, so that
// every search (one unit ahead, with a lazy parse) sees its longest match.
constexpr uint32_t kLookahead = 2 * kMaxMatch + 2;
// Output of one round, at most: the items of kBufferBytes, and the header.
constexpr uint32_t kOutBytes = kBufferBytes + kBufferBytes / 8 + 64;

// Writes groups of a flag byte and eight items.
struct GroupWriter {
  uint8_t* out;
  uint64_t at;       // next byte to write
  uint64_t flag_at;  // where the current group's flag byte stands
  int items;         // items in the current group
  uint64_t count;    // items written
};

void PutItem(GroupWriter* w, bool literal) {
  if (w->items == 8) w->items = 0;
  if (w->items == 0) {
    w->flag_at = w->at++;
    w->out[w->flag_at] = 0;
  }
  if (literal) w->out[w->flag_at] |= static_cast<uint8_t>(1u << w->items);
  ++w->items;
  ++w->count;
}

void PutLiteral(GroupWriter* w, uint8_t byte) {
  PutItem(w, true);
  w->out[w->at++] = byte;
}

void PutMatch(GroupWriter* w, uint32_t i, uint32_t length, uint32_t distance) {
  PutItem(w, false);
  uint32_t position = (i - distance + kWindow - 18) % kWindow;
  w->out[w->at++] = static_cast<uint8_t>(position & 0xFF);
  w->out[w->at++] = static_cast<uint8_t>((position >> 8) << 4 | (length - kMinMatch));
}

// Decodes what the writer wrote, as DecodeSszl does, and compares every
// byte with the input still in the buffer.
struct Checker {
  uint8_t ring[kWindow];
  uint64_t origin;     // the member's index of the input's first byte
  uint64_t out_index;  // the next output byte, counted from the input's start
  uint64_t read_at;    // in the writer's buffer
  uint64_t flag_at;
  int items;  // items of the current group decoded; 8: a flag byte is next
};

// Decodes up to output index `target`; false at the first difference.
bool CheckTo(Checker* c, const GroupWriter& w, const uint8_t* data, uint64_t base,
             uint64_t target) {
  auto emit = [&](uint8_t byte) {
    if (c->out_index >= target || data[c->out_index - base] != byte) return false;
    c->ring[(c->origin + c->out_index) % kWindow] = byte;
    ++c->out_index;
    return true;
  };
  while (c->out_index < target) {
    if (c->items == 8) {
      if (c->read_at >= w.at) return false;
      c->flag_at = c->read_at++;
      c->items = 0;
    }
    bool literal = (w.out[c->flag_at] >> c->items & 1) != 0;
    ++c->items;
    if (literal) {
      if (c->read_at + 1 > w.at || !emit(w.out[c->read_at])) return false;
      c->read_at += 1;
    } else {
      if (c->read_at + 2 > w.at) return false;
      uint32_t b0 = w.out[c->read_at];
      uint32_t b1 = w.out[c->read_at + 1];
      c->read_at += 2;
      uint32_t position = b0 | (b1 >> 4) << 8;
      uint32_t length = (b1 & 15) + kMinMatch;
      for (uint32_t k = 0; k < length; ++k) {
        if (!emit(c->ring[(position + 18 + k) % kWindow])) return false;
      }
    }
  }
  return true;
}

// The levels below 9 hash the shortest prefix only: the least work per
// byte, where a greedy parse searches only where an item begins.
int Tiers(int level) { return level >= kSszlMaxLevel ? kMaxTiers : 1; }

int ChainLimit(int level) {
  // Candidates tried per chain and search. With chains of long prefixes first
  // and the last match's distance tried before any chain, level 9 finds
  // with 128 what 1024 found along one chain of three-byte prefixes, to
  // within 0.1%.
  static const int kLimits[] = {4, 8, 16, 32, 64, 128, 256, 512, 128};
  return kLimits[std::clamp(level, kSszlMinLevel, kSszlMaxLevel) - 1];
}

}  // namespace

struct SszlEncoder {
  uint8_t* data;  // kBufferBytes: the sliding buffer
  uint8_t* out;   // kOutBytes
  Checker* checker;
  MatchFinder<uint8_t> finder;
  CheapestParse parse;
  int level;
};

namespace {

void FreeEncoder(SszlEncoder* e) {
  std::free(e->data);
  std::free(e->out);
  std::free(e->checker);
  FreeMatchFinder(&e->finder);
  FreeCheapestParse(&e->parse);
  std::free(e);
}

// Where the input stands in its member: the member's index of its first
// byte, and how many bytes of it are history only, the bytes before the
// items to write. A whole member starts at 0 with no history, behind its
// header; a segment has no header.
struct Place {
  uint64_t origin;
  uint32_t history;
  bool header;
};

template <bool kOneChain>
EncodeStatus RunWith(SszlEncoder* e, const EncodeInput& input, uint32_t size,
                     const EncodeOutput& output, bool check, const Place& place,
                     uint64_t* stream_size, uint64_t* items) {
  int level = e->level;
  ResetMatchFinder(&e->finder);
  uint8_t* data = e->data;
  MatchFinder<uint8_t>& finder = e->finder;
  Checker* checker = e->checker;
  uint32_t header = place.header ? kSszlHeaderSize : 0;
  std::memset(checker->ring, 0, sizeof checker->ring);
  checker->origin = place.origin;
  checker->out_index = place.history;
  checker->read_at = header;
  checker->items = 8;
  GroupWriter writer = {e->out, header, 0, 0, 0};
  if (place.header) {
    SszlHeader(e->out, 0, size);
    StoreLe32(e->out + 8, 0);
  }
  uint64_t base = 0;    // input index of data[0]
  uint32_t loaded = 0;  // bytes in data
  uint32_t next = place.history;  // the next position to parse (the cheapest parse: a block's start)
  GreedyParse greedy = {place.history, place.history};
  bool started = false;  // the history is in the chains
  bool cheapest = level >= kSszlMaxLevel;
  uint64_t written = 0;

  LastSearch searched;
  auto find = [&](uint32_t i) {
    FoundMatch best = {0, kWindow};
    uint64_t at = place.origin + base + i;  // in the member
    if (at < kWindow) {
      uint32_t limit = std::min({kMaxMatch, finder.size - i, static_cast<uint32_t>(kWindow - at)});
      while (best.length < limit && data[i + best.length] == 0) ++best.length;
    }
    return SearchAfterLast<kOneChain>(finder, i, base + i, best, &searched);
  };
  auto literal = [&](uint32_t i) { PutLiteral(&writer, data[i]); };
  auto match = [&](uint32_t i, uint32_t length, uint32_t distance) {
    PutMatch(&writer, static_cast<uint32_t>(place.origin + base + i), length, distance);
  };

  for (;;) {
    while (loaded < kBufferBytes && base + loaded < size) {
      uint64_t want = std::min<uint64_t>(kBufferBytes - loaded, size - base - loaded);
      int64_t got = input.read(input.context, data + loaded, static_cast<size_t>(want));
      if (got <= 0) return EncodeStatus::kReadFailed;
      loaded += static_cast<uint32_t>(got);
    }
    bool last = base + loaded == size;
    finder.size = loaded;
    if (!started) {
      // The history: searched, and in the ring, never written.
      for (uint32_t k = 0; k < place.history; ++k) {
        Insert<kOneChain>(&finder, k);
        checker->ring[(place.origin + k) % kWindow] = data[k];
      }
      started = true;
    }
    if (cheapest) {
      while (next < loaded) {
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kParseBlock, size - base - next));
        if (!last && next + count + kMaxMatch > loaded) break;
        auto find_and_insert = [&](uint32_t i) {
          FoundMatch found = find(i);
          Insert<kOneChain>(&finder, i);
          return found;
        };
        ParseCheapestBlock(&e->parse, next, count, kMinMatch, kLiteralBits, kMatchBits,
                           find_and_insert, literal, match);
        next += count;
      }
    } else {
      uint32_t end = last ? loaded : loaded > kLookahead ? loaded - kLookahead : 0;
      auto insert = [&](uint32_t i) { Insert<kOneChain>(&finder, i); };
      ParseGreedy(&greedy, end, loaded, level >= 4, find, insert, literal, match);
      next = greedy.i;
    }
    if (check && !CheckTo(checker, writer, data, base, base + next)) return EncodeStatus::kMismatch;
    // Out with every byte but the open group's.
    bool open = writer.items > 0 && writer.items < 8;
    uint64_t ready = open ? writer.flag_at : writer.at;
    if (!output.write(output.context, writer.out, static_cast<size_t>(ready)))
      return EncodeStatus::kWriteFailed;
    written += ready;
    std::memmove(writer.out, writer.out + ready, static_cast<size_t>(writer.at - ready));
    writer.at -= ready;
    if (check) checker->read_at -= ready;
    if (open) writer.flag_at -= ready;
    if (check && checker->items < 8) checker->flag_at -= ready;
    if (last && next >= loaded) break;
    // Slide, keeping kKeep bytes or more below the next position.
    uint32_t shift = next > kKeep ? (next - kKeep) / kParseBlock * kParseBlock : 0;
    if (shift == 0) continue;
    std::memmove(data, data + shift, loaded - shift);
    loaded -= shift;
    next -= shift;
    greedy.i -= shift;
    greedy.inserted -= shift;
    base += shift;
    SlideMatchFinder(&finder, shift);
  }
  if (writer.at > 0) {
    if (!output.write(output.context, writer.out, static_cast<size_t>(writer.at)))
      return EncodeStatus::kWriteFailed;
    written += writer.at;
  }
  if (check && checker->out_index != size) return EncodeStatus::kMismatch;
  *stream_size = written;
  if (items != nullptr) *items = writer.count;
  return EncodeStatus::kOk;
}

// Levels 1 to 8 search one chain: their own compiled code, with the
// finder's calls inlined into the parse.
EncodeStatus Run(SszlEncoder* e, const EncodeInput& input, uint32_t size,
                 const EncodeOutput& output, bool check, const Place& place, uint64_t* stream_size,
                 uint64_t* items) {
  if (OneChain(e->finder)) {
    return RunWith<true>(e, input, size, output, check, place, stream_size, items);
  }
  return RunWith<false>(e, input, size, output, check, place, stream_size, items);
}

}  // namespace

uint64_t SszlEncodeBound(uint64_t size) { return kSszlHeaderSize + size + (size + 7) / 8; }

void SszlHeader(uint8_t* header, uint64_t stream_size, uint32_t size) {
  StoreLe32(header, kSszlMagic);
  StoreLe32(header + 4, 0);
  StoreLe32(header + 8, static_cast<uint32_t>(stream_size - kSszlHeaderSize));
  StoreLe32(header + 12, size);
}

SszlEncoder* MakeSszlEncoder(int level) {
  SszlEncoder* e = static_cast<SszlEncoder*>(std::calloc(1, sizeof(SszlEncoder)));
  if (e == nullptr) return nullptr;
  e->level = level;
  e->data = static_cast<uint8_t*>(std::malloc(kBufferBytes + kFinderSlackBytes));
  e->out = static_cast<uint8_t*>(std::malloc(kOutBytes));
  e->checker = static_cast<Checker*>(std::malloc(sizeof(Checker)));
  bool ready = e->data != nullptr && e->out != nullptr && e->checker != nullptr &&
               MakeMatchFinder(&e->finder, e->data, kWindow, kMinMatch, kMaxMatch, ChainLimit(level),
                               Tiers(level));
  if (ready && level >= kSszlMaxLevel) ready = MakeCheapestParse(&e->parse);
  if (!ready) {
    FreeEncoder(e);
    return nullptr;
  }
  return e;
}

void FreeSszlEncoder(SszlEncoder* encoder) {
  if (encoder != nullptr) FreeEncoder(encoder);
}

EncodeStatus EncodeSszlStream(SszlEncoder* encoder, const EncodeInput& input, uint32_t size,
                              const EncodeOutput& output, bool check, uint64_t* stream_size) {
  return Run(encoder, input, size, output, check, Place{0, 0, true}, stream_size, nullptr);
}

EncodeStatus EncodeSszlStream(const EncodeInput& input, uint32_t size, const EncodeOutput& output,
                              int level, uint64_t* stream_size) {
  SszlEncoder* encoder = MakeSszlEncoder(level);
  if (encoder == nullptr) return EncodeStatus::kNoMemory;
  EncodeStatus status = Run(encoder, input, size, output, true, Place{0, 0, true}, stream_size, nullptr);
  FreeEncoder(encoder);
  return status;
}

uint64_t EncodeSszl(const uint8_t* data, uint32_t size, uint8_t* out, int level) {
  MemoryReader reader = {data, size};
  MemoryWriter writer = {out, SszlEncodeBound(size), 0};
  uint64_t stream_size = 0;
  if (EncodeSszlStream(MemoryInput(&reader), size, MemoryOutput(&writer), level, &stream_size) !=
      EncodeStatus::kOk) {
    return 0;
  }
  SszlHeader(out, stream_size, size);
  return stream_size;
}

EncodeStatus EncodeSszlSegment(SszlEncoder* encoder, const EncodeInput& input, uint32_t history,
                               uint32_t size, uint64_t offset, const EncodeOutput& output,
                               bool check, SegmentCode* code) {
  if (history > kSegmentHistory || history > offset) return EncodeStatus::kMismatch;
  *code = {0, 0};
  return Run(encoder, input, history + size, output, check, Place{offset - history, history, false},
             &code->bytes, &code->items);
}
