#include "codec/wp16_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/buffers.h"
#include "codec/lz_parse.h"
#include "codec/memory_stream.h"
#include "codec/wp16.h"

// Matches are found in a window of the 2047 units before the current one. Distance 0 makes a run of
// zero units: each unit is its own source, which the decoder has cleared.
//
// Every token costs 17 bits (its flag and its two bytes), a literal unit and
// a match of 2 to 33 units alike: at level 9 the cheapest parse of each block
// is found exactly from each unit's longest match.
//
// The input passes through a buffer of kKeep + kFill units, as in the SSZL
// encoder: after each fill the tokens of every unit whose matches can be
// seen in full are written, decoded again and sent out, and the buffer
// slides down.
namespace {

constexpr uint32_t kWindowUnits = 2047;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kMaxMatch = 33;
constexpr uint32_t kTokenBits = 17;

constexpr uint32_t kKeep = kParseBlock;
constexpr uint32_t kFill = 4 * kParseBlock;
constexpr uint32_t kBufferUnits = kKeep + kFill;
constexpr uint32_t kLookahead = 2 * kMaxMatch + 2;
constexpr uint32_t kOutBytes = 2 * kBufferUnits + 4 * (kBufferUnits / 32) + 64;
constexpr uint32_t kRingUnits = 2048;

// Writes control words, each before the 32 tokens it describes. The control
// word in the buffer is kept up to date token by token, for the checker.
struct TokenWriter {
  uint8_t* out;
  uint64_t at;
  uint64_t control_at;
  uint32_t control;
  int tokens;  // tokens under the current control word
  uint64_t count;  // tokens written
};

void PutToken(TokenWriter* w, bool literal, uint16_t value) {
  if (w->tokens == 32) w->tokens = 0;
  if (w->tokens == 0) {
    w->control_at = w->at;
    w->at += 4;
    w->control = 0;
  }
  if (literal) w->control |= 1u << w->tokens;
  StoreLe32(w->out + w->control_at, w->control);
  ++w->tokens;
  ++w->count;
  StoreLe16(w->out + w->at, value);
  w->at += 2;
}

void PutMatch(TokenWriter* w, uint32_t length, uint32_t distance) {
  PutToken(w, false, static_cast<uint16_t>(distance << 5 | (length - kMinMatch)));
}

// Decodes what the writer wrote, as DecodeWp16 does, and compares every unit
// with the input still in the buffer.
struct Checker {
  uint16_t ring[kRingUnits];
  uint64_t out_index;  // the next output unit, counted from the start
  uint64_t read_at;    // in the writer's buffer
  uint64_t control_at;
  int tokens;  // tokens of the current control word decoded; 32: a word is next
  uint32_t units_left;
};

bool CheckTo(Checker* c, const TokenWriter& w, const uint16_t* units, uint64_t base,
             uint64_t target) {
  auto emit = [&](uint16_t unit) {
    if (c->out_index >= target || units[c->out_index - base] != unit) return false;
    c->ring[c->out_index % kRingUnits] = unit;
    ++c->out_index;
    return true;
  };
  while (c->out_index < target) {
    if (c->tokens == 32) {
      if (c->read_at + 4 > w.at) return false;
      c->control_at = c->read_at;
      c->read_at += 4;
      c->tokens = 0;
    }
    bool literal = (LoadLe32(w.out + c->control_at) >> c->tokens & 1) != 0;
    ++c->tokens;
    if (c->read_at + 2 > w.at) return false;
    uint16_t t = LoadLe16(w.out + c->read_at);
    c->read_at += 2;
    if (literal) {
      if (!emit(t)) return false;
      --c->units_left;
      continue;
    }
    uint32_t length = (t & 31u) + kMinMatch;
    uint32_t distance = t >> 5;
    if (length > c->units_left) length = c->units_left;
    if (length == 0) return false;  // a token that adds nothing is no token of ours
    c->units_left -= length;
    for (uint32_t k = 0; k < length; ++k) {
      bool before = distance == 0 || c->out_index < distance;
      if (!emit(before ? 0 : c->ring[(c->out_index - distance) % kRingUnits])) return false;
    }
  }
  return true;
}

// The levels below 9 hash the shortest prefix only: the least work per
// byte, where a greedy parse searches only where an item begins.
int Tiers(int level) { return level >= kWp16MaxLevel ? kMaxTiers : 1; }

int ChainLimit(int level) {
  // Candidates tried per chain and search. With chains of long prefixes first
  // and the last match's distance tried before any chain, level 9 finds
  // with 128 what 1024 found along one chain of three-byte prefixes, to
  // within 0.1%.
  static const int kLimits[] = {4, 8, 16, 32, 64, 128, 256, 512, 128};
  return kLimits[std::clamp(level, kWp16MinLevel, kWp16MaxLevel) - 1];
}

}  // namespace

struct Wp16Encoder {
  uint16_t* units;  // kBufferUnits: the sliding buffer
  uint8_t* out;     // kOutBytes
  Checker* checker;
  MatchFinder<uint16_t> finder;
  CheapestParse parse;
  int level;
};

namespace {

void FreeEncoder(Wp16Encoder* e) {
  std::free(e->units);
  std::free(e->out);
  std::free(e->checker);
  FreeMatchFinder(&e->finder);
  FreeCheapestParse(&e->parse);
  std::free(e);
}

// Reads the input's bytes straight into the unit buffer, then makes units of
// them in place (two bytes, low byte first, stand where their unit stands).
bool LoadUnits(const EncodeInput& input, uint16_t* units, uint32_t count, uint64_t bytes) {
  uint8_t* raw = reinterpret_cast<uint8_t*>(units);
  uint64_t got_total = 0;
  while (got_total < bytes) {
    int64_t got = input.read(input.context, raw + got_total, static_cast<size_t>(bytes - got_total));
    if (got <= 0) return false;
    got_total += static_cast<uint64_t>(got);
  }
  if (bytes % 2 != 0) raw[bytes] = 0;
  for (uint32_t k = 0; k < count; ++k) {
    units[k] = static_cast<uint16_t>(raw[2 * k] | raw[2 * k + 1] << 8);
  }
  return true;
}

// How many units of the input are history only, the units before the
// tokens to write; a whole member has none, and a header.
struct Place {
  uint32_t history_units;
  bool header;
};

template <bool kOneChain>
EncodeStatus RunWith(Wp16Encoder* e, const EncodeInput& input, uint32_t size,
                     const EncodeOutput& output, bool check, const Place& place,
                     uint64_t* stream_size, uint64_t* tokens) {
  int level = e->level;
  ResetMatchFinder(&e->finder);
  uint16_t* units = e->units;
  MatchFinder<uint16_t>& finder = e->finder;
  uint64_t total = (uint64_t{size} + 1) / 2;
  Checker* checker = e->checker;
  uint32_t header = place.header ? kWp16HeaderSize : 0;
  checker->out_index = place.history_units;
  checker->read_at = header;
  checker->tokens = 32;
  checker->units_left = static_cast<uint32_t>(total - place.history_units);
  TokenWriter writer = {e->out, header, 0, 0, 0, 0};
  if (place.header) {
    StoreLe32(e->out, kWp16Magic);
    StoreLe32(e->out + 4, size);
  }
  uint64_t base = 0;    // unit index of units[0]
  uint32_t loaded = 0;  // units in the buffer
  uint32_t next = place.history_units;
  GreedyParse greedy = {place.history_units, place.history_units};
  bool started = false;  // the history is in the chains
  bool cheapest = level >= kWp16MaxLevel;
  uint64_t written = 0;

  LastSearch searched;
  auto find = [&](uint32_t i) {
    FoundMatch best = {0, 0};
    uint32_t limit = std::min(kMaxMatch, finder.size - i);
    while (best.length < limit && units[i + best.length] == 0) ++best.length;
    return SearchAfterLast<kOneChain>(finder, i, base + i, best, &searched);
  };
  auto literal = [&](uint32_t i) { PutToken(&writer, true, units[i]); };
  auto match = [&](uint32_t, uint32_t length, uint32_t distance) {
    PutMatch(&writer, length, distance);
  };

  for (;;) {
    if (loaded < kBufferUnits && base + loaded < total) {
      uint32_t count = static_cast<uint32_t>(
          std::min<uint64_t>(kBufferUnits - loaded, total - base - loaded));
      uint64_t first_byte = 2 * (base + loaded);
      uint64_t bytes = std::min<uint64_t>(2 * uint64_t{count}, size - first_byte);
      if (!LoadUnits(input, units + loaded, count, bytes)) return EncodeStatus::kReadFailed;
      loaded += count;
    }
    bool last = base + loaded == total;
    finder.size = loaded;
    if (!started) {
      // The history: searched, and in the ring, never written.
      for (uint32_t k = 0; k < place.history_units; ++k) {
        Insert<kOneChain>(&finder, k);
        checker->ring[k % kRingUnits] = units[k];
      }
      started = true;
    }
    if (cheapest) {
      while (next < loaded) {
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kParseBlock, total - base - next));
        if (!last && next + count + kMaxMatch > loaded) break;
        auto find_and_insert = [&](uint32_t i) {
          FoundMatch found = find(i);
          Insert<kOneChain>(&finder, i);
          return found;
        };
        ParseCheapestBlock(&e->parse, next, count, kMinMatch, kTokenBits, kTokenBits,
                           find_and_insert, literal, match);
        next += count;
      }
    } else {
      uint32_t end = last ? loaded : loaded > kLookahead ? loaded - kLookahead : 0;
      auto insert = [&](uint32_t i) { Insert<kOneChain>(&finder, i); };
      ParseGreedy(&greedy, end, loaded, level >= 4, find, insert, literal, match);
      next = greedy.i;
    }
    if (check && !CheckTo(checker, writer, units, base, base + next)) return EncodeStatus::kMismatch;
    bool open = writer.tokens > 0 && writer.tokens < 32;
    uint64_t ready = open ? writer.control_at : writer.at;
    if (!output.write(output.context, writer.out, static_cast<size_t>(ready)))
      return EncodeStatus::kWriteFailed;
    written += ready;
    std::memmove(writer.out, writer.out + ready, static_cast<size_t>(writer.at - ready));
    writer.at -= ready;
    if (check) checker->read_at -= ready;
    if (open) writer.control_at -= ready;
    if (check && checker->tokens < 32) checker->control_at -= ready;
    if (last && next >= loaded) break;
    uint32_t shift = next > kKeep ? (next - kKeep) / kParseBlock * kParseBlock : 0;
    if (shift == 0) continue;
    std::memmove(units, units + shift, sizeof(uint16_t) * (loaded - shift));
    loaded -= shift;
    next -= shift;
    greedy.i -= shift;
    greedy.inserted -= shift;
    base += shift;
    SlideMatchFinder(&finder, shift);
  }
  // The last control word's unused flags stay 0: matches, which the budget,
  // spent by then, turns into nothing.
  if (writer.at > 0) {
    if (!output.write(output.context, writer.out, static_cast<size_t>(writer.at)))
      return EncodeStatus::kWriteFailed;
    written += writer.at;
  }
  if (check && checker->out_index != total) return EncodeStatus::kMismatch;
  *stream_size = written;
  if (tokens != nullptr) *tokens = writer.count;
  return EncodeStatus::kOk;
}

// Levels 1 to 8 search one chain: their own compiled code, with the
// finder's calls inlined into the parse.
EncodeStatus Run(Wp16Encoder* e, const EncodeInput& input, uint32_t size,
                 const EncodeOutput& output, bool check, const Place& place, uint64_t* stream_size,
                 uint64_t* tokens) {
  if (OneChain(e->finder)) {
    return RunWith<true>(e, input, size, output, check, place, stream_size, tokens);
  }
  return RunWith<false>(e, input, size, output, check, place, stream_size, tokens);
}

}  // namespace

uint64_t Wp16EncodeBound(uint64_t size) {
  uint64_t units = (size + 1) / 2;
  return kWp16HeaderSize + 2 * units + 4 * ((units + 31) / 32);
}

Wp16Encoder* MakeWp16Encoder(int level) {
  Wp16Encoder* e = static_cast<Wp16Encoder*>(std::calloc(1, sizeof(Wp16Encoder)));
  if (e == nullptr) return nullptr;
  e->level = level;
  e->units = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kBufferUnits + kFinderSlackBytes));
  e->out = static_cast<uint8_t*>(std::malloc(kOutBytes));
  e->checker = static_cast<Checker*>(std::malloc(sizeof(Checker)));
  bool ready = e->units != nullptr && e->out != nullptr && e->checker != nullptr &&
               MakeMatchFinder(&e->finder, static_cast<const uint16_t*>(e->units), kWindowUnits,
                               kMinMatch, kMaxMatch, ChainLimit(level), Tiers(level));
  if (ready && level >= kWp16MaxLevel) ready = MakeCheapestParse(&e->parse);
  if (!ready) {
    FreeEncoder(e);
    return nullptr;
  }
  return e;
}

void FreeWp16Encoder(Wp16Encoder* encoder) {
  if (encoder != nullptr) FreeEncoder(encoder);
}

EncodeStatus EncodeWp16Stream(Wp16Encoder* encoder, const EncodeInput& input, uint32_t size,
                              const EncodeOutput& output, bool check, uint64_t* stream_size) {
  return Run(encoder, input, size, output, check, Place{0, true}, stream_size, nullptr);
}

EncodeStatus EncodeWp16Stream(const EncodeInput& input, uint32_t size, const EncodeOutput& output,
                              int level, uint64_t* stream_size) {
  Wp16Encoder* encoder = MakeWp16Encoder(level);
  if (encoder == nullptr) return EncodeStatus::kNoMemory;
  EncodeStatus status = Run(encoder, input, size, output, true, Place{0, true}, stream_size, nullptr);
  FreeEncoder(encoder);
  return status;
}

uint64_t EncodeWp16(const uint8_t* data, uint32_t size, uint8_t* out, int level) {
  MemoryReader reader = {data, size};
  MemoryWriter writer = {out, Wp16EncodeBound(size), 0};
  uint64_t stream_size = 0;
  if (EncodeWp16Stream(MemoryInput(&reader), size, MemoryOutput(&writer), level, &stream_size) !=
      EncodeStatus::kOk) {
    return 0;
  }
  return stream_size;
}

EncodeStatus EncodeWp16Segment(Wp16Encoder* encoder, const EncodeInput& input, uint32_t history,
                               uint32_t size, const EncodeOutput& output, bool check,
                               SegmentCode* code) {
  if (history > kSegmentHistory || history % 2 != 0) return EncodeStatus::kMismatch;
  *code = {0, 0};
  return Run(encoder, input, history + size, output, check, Place{history / 2, false},
             &code->bytes, &code->items);
}
