// What kobrex's two encoders share: hash chains that find the longest match
// over a window of units (bytes for SSZL, 16-bit units for Wp16), the two
// ways of cutting the input into literals and matches, and the sliding
// buffer that lets both run over input of any length in fixed memory.
//
// In both codecs every literal costs the same number of bits and every match
// the same whatever its length and distance, so the cheapest parse of a
// block follows exactly from the longest match at each of its positions.
//
// Positions are relative to the start of the sliding buffer. When the
// buffer slides, the chains are moved by the same amount (always a multiple
// of kParseBlock, so that the slot of a position and its place in the
// codecs' rings stay the same): the output is the same as if the whole input
// had been in memory at once.
#ifndef KOBREX_CODEC_LZ_PARSE_H_
#define KOBREX_CODEC_LZ_PARSE_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/buffers.h"

struct FoundMatch {
  uint32_t length;    // 0 when there is none
  uint32_t distance;  // in units
};

// The cheapest parse works on blocks of this many units (no match crosses
// a block's end); the buffer slides by multiples of it.
constexpr uint32_t kParseBlock = 1u << 16;
// Hash bits: one chain alone gets 16; with several, each gets 14, so that
// their heads stay in the cache together.
constexpr uint32_t kMatchHashBits = 16;
constexpr uint32_t kTierHashBits = 14;
// Hash chains per finder: one per prefix length, the longest first.
constexpr int kMaxTiers = 3;
// The buffers a finder reads may be read this many bytes past the units
// that hold input (hashes load eight bytes at a time).
constexpr uint32_t kFinderSlackBytes = 8;

// The chains of one prefix length: every position whose first `prefix`
// units are known, newest first per hash.
struct MatchChains {
  uint32_t prefix;  // units hashed
  int32_t* head;    // the newest position per hash, or -1
  int32_t* prev;    // the position before it, per slot
};

// Chains of several prefix lengths, so that a search for the longest
// match walks only the positions that share a long prefix with the current
// one when there are any: a text's common three-byte strings (spaces,
// "the") make chains of hundreds in a window, of which only a few share
// eight bytes. A match of at least a tier's prefix is on that tier's
// chain, so the search ends at the first tier that finds one.
template <typename Unit>
struct MatchFinder {
  const Unit* data;    // the sliding buffer (kFinderSlackBytes readable past size)
  uint32_t size;       // units of data that may be read
  uint32_t window;     // the farthest distance
  uint32_t min_match;  // units; also the shortest prefix hashed
  uint32_t max_match;
  int chain_limit;  // candidates tried per chain and search
  uint32_t slot_mask;  // slots: a power of two above the window
  uint32_t hash_bits;
  int tiers;
  MatchChains chains[kMaxTiers];
};

// Empties the chains, for a new input.
template <typename Unit>
void ResetMatchFinder(MatchFinder<Unit>* finder) {
  for (int t = 0; t < finder->tiers; ++t) {
    std::memset(finder->chains[t].head, 0xFF, sizeof(int32_t) << finder->hash_bits);
    std::memset(finder->chains[t].prev, 0xFF, sizeof(int32_t) * (finder->slot_mask + 1));
  }
}

// Sets up `finder` over `data`, with the chains of the `max_tiers`
// shortest prefixes (fewer tiers: less work per position, longer walks);
// false when its tables cannot be had.
template <typename Unit>
bool MakeMatchFinder(MatchFinder<Unit>* finder, const Unit* data, uint32_t window,
                     uint32_t min_match, uint32_t max_match, int chain_limit,
                     int max_tiers = kMaxTiers) {
  uint32_t slots = 1;
  while (slots <= window) slots <<= 1;
  *finder = {data, 0, window, min_match, max_match, chain_limit, slots - 1,
             max_tiers > 1 ? kTierHashBits : kMatchHashBits, 0, {}};
  // Prefixes of eight and four bytes, and the shortest match.
  uint32_t prefixes[kMaxTiers] = {8 / sizeof(Unit), 4 / sizeof(Unit), min_match};
  for (int k = std::max(0, kMaxTiers - max_tiers); k < kMaxTiers; ++k) {
    uint32_t prefix = prefixes[k];
    if (prefix < min_match || prefix > max_match) continue;
    if (finder->tiers > 0 && finder->chains[finder->tiers - 1].prefix <= prefix) continue;
    MatchChains& chains = finder->chains[finder->tiers++];
    chains.prefix = prefix;
    chains.head = static_cast<int32_t*>(std::malloc(sizeof(int32_t) << finder->hash_bits));
    chains.prev = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * slots));
    if (chains.head == nullptr || chains.prev == nullptr) return false;
  }
  ResetMatchFinder(finder);
  return true;
}

template <typename Unit>
void FreeMatchFinder(MatchFinder<Unit>* finder) {
  for (int t = 0; t < finder->tiers; ++t) {
    std::free(finder->chains[t].head);
    std::free(finder->chains[t].prev);
    finder->chains[t].head = finder->chains[t].prev = nullptr;
  }
  finder->tiers = 0;
}

// Moves every chain position `shift` units down, as the buffer has moved;
// positions that fall below its start leave the chains.
template <typename Unit>
void SlideMatchFinder(MatchFinder<Unit>* finder, uint32_t shift) {
  auto move = [shift](int32_t* slots, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      slots[k] = slots[k] >= static_cast<int64_t>(shift) ? slots[k] - static_cast<int32_t>(shift) : -1;
    }
  };
  for (int t = 0; t < finder->tiers; ++t) {
    move(finder->chains[t].head, 1u << finder->hash_bits);
    move(finder->chains[t].prev, finder->slot_mask + 1);
  }
}

// The hash, of `hash_bits` bits, of the `prefix` units at `at`: eight
// bytes loaded at once, those past the prefix masked off.
template <typename Unit>
KOBREX_ALWAYS_INLINE uint32_t HashUnits(const Unit* at, uint32_t prefix, uint32_t hash_bits) {
  uint32_t bytes = prefix * static_cast<uint32_t>(sizeof(Unit));
  uint64_t key = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&key, at, 8);
  key &= ~uint64_t{0} >> (64 - 8 * bytes);  // the first `bytes` bytes alone
#else
  const uint8_t* byte = reinterpret_cast<const uint8_t*>(at);
  for (uint32_t k = 0; k < bytes; ++k) key |= uint64_t{byte[k]} << (8 * k);
#endif
  return static_cast<uint32_t>(((key + bytes) * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
}

template <typename Unit>
KOBREX_ALWAYS_INLINE uint32_t HashPrefix(const MatchFinder<Unit>& finder, uint32_t prefix,
                                         uint32_t i) {
  return HashUnits(finder.data + i, prefix, finder.hash_bits);
}

// Makes position `i` a candidate for the searches after it.
template <typename Unit>
void InsertPosition(MatchFinder<Unit>* finder, uint32_t i) {
  uint32_t slot = i & finder->slot_mask;
  for (int t = 0; t < finder->tiers; ++t) {
    MatchChains& chains = finder->chains[t];
    if (i + chains.prefix > finder->size) continue;
    uint32_t h = HashPrefix(*finder, chains.prefix, i);
    chains.prev[slot] = chains.head[h];
    chains.head[h] = static_cast<int32_t>(i);
  }
}

// InsertPosition for a finder of one chain (made with max_tiers 1), with
// its 16 hash bits known when compiled. The finder's fields are read
// before the chains are written: a write to a chain could be a write to
// them as far as the compiler knows, and would make it read them again.
template <typename Unit>
KOBREX_ALWAYS_INLINE void InsertPositionOneChain(MatchFinder<Unit>* finder, uint32_t i) {
  const MatchChains chains = finder->chains[0];
  if (i + chains.prefix > finder->size) return;
  uint32_t h = HashUnits(finder->data + i, chains.prefix, kMatchHashBits);
  chains.prev[i & finder->slot_mask] = chains.head[h];
  chains.head[h] = static_cast<int32_t>(i);
}

// How many units from the start `a` and `b` have in common, at most
// `limit`; eight bytes compared at a time.
template <typename Unit>
KOBREX_ALWAYS_INLINE uint32_t CommonLength(const Unit* a, const Unit* b, uint32_t limit) {
  constexpr uint32_t kPerWord = 8 / sizeof(Unit);
  uint32_t length = 0;
  while (length + kPerWord <= limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y) {
      // The lowest differing byte, on a little-endian machine; elsewhere
      // the loop below finds it.
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return length + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / (8 * sizeof(Unit));
#else
      break;
#endif
    }
    length += kPerWord;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// One chain's walk from `candidate`, its newest position, for a match at
// `i` longer than `best`, of at most `limit` units; a match of `enough`
// units ends it.
template <typename Unit>
KOBREX_ALWAYS_INLINE FoundMatch WalkChain(const MatchFinder<Unit>& finder, const MatchChains& chains,
                                          int32_t candidate, uint32_t i, uint32_t limit,
                                          uint32_t enough, FoundMatch best) {
  const Unit* current = finder.data + i;
  int64_t oldest = int64_t{i} - finder.window;
  for (int steps = 0; candidate >= 0 && candidate >= oldest && steps < finder.chain_limit &&
                      best.length < enough;
       ++steps) {
    const Unit* source = finder.data + candidate;
    // Only a candidate that also matches at the best length can beat it.
    if (source[best.length] == current[best.length]) {
      uint32_t length = CommonLength(source, current, limit);
      if (length > best.length) best = {length, i - static_cast<uint32_t>(candidate)};
    }
    int32_t next = chains.prev[static_cast<uint32_t>(candidate) & finder.slot_mask];
    if (next >= candidate) break;  // a slot taken over by a newer position
    candidate = next;
  }
  return best;
}

// The longest match at `i` among the inserted positions of the window, or
// `best` when none is longer. Matches shorter than min_match count as none.
// The tiers are searched longest prefix first: once a tier's chain gave a
// match of its prefix or longer, no shorter prefix's chain can give a
// longer one; else the next tier looks for a match shorter than that prefix.
template <typename Unit>
FoundMatch LongestMatch(const MatchFinder<Unit>& finder, uint32_t i, FoundMatch best) {
  uint32_t limit = std::min(finder.max_match, finder.size - i);
  if (limit < finder.min_match) return {0, 0};
  uint32_t enough = limit;  // a match this long ends the search
  for (int t = 0; t < finder.tiers && best.length < enough; ++t) {
    const MatchChains& chains = finder.chains[t];
    if (chains.prefix > limit) continue;
    best = WalkChain(finder, chains, chains.head[HashPrefix(finder, chains.prefix, i)], i, limit,
                     enough, best);
    if (best.length >= chains.prefix) break;
    enough = chains.prefix - 1;
  }
  if (best.length < finder.min_match) best.length = 0;
  return best;
}

// LongestMatch for a finder of one chain (made with max_tiers 1), with its
// 16 hash bits known when compiled: the same search, the same result.
template <typename Unit>
KOBREX_ALWAYS_INLINE FoundMatch LongestMatchOneChain(const MatchFinder<Unit>& finder, uint32_t i,
                                                     FoundMatch best) {
  uint32_t limit = std::min(finder.max_match, finder.size - i);
  if (limit < finder.min_match) return {0, 0};
  const MatchChains& chains = finder.chains[0];
  if (chains.prefix <= limit) {
    int32_t head = chains.head[HashUnits(finder.data + i, chains.prefix, kMatchHashBits)];
    best = WalkChain(finder, chains, head, i, limit, limit, best);
  }
  if (best.length < finder.min_match) best.length = 0;
  return best;
}

// The finder's two calls, chosen when compiled: kOneChain for a finder of
// one chain of 16 hash bits (OneChain() tells), the general ones else.
template <typename Unit>
bool OneChain(const MatchFinder<Unit>& finder) {
  return finder.tiers == 1 && finder.hash_bits == kMatchHashBits;
}

template <bool kOneChain, typename Unit>
KOBREX_ALWAYS_INLINE void Insert(MatchFinder<Unit>* finder, uint32_t i) {
  if constexpr (kOneChain) {
    InsertPositionOneChain(finder, i);
  } else {
    InsertPosition(finder, i);
  }
}

template <bool kOneChain, typename Unit>
KOBREX_ALWAYS_INLINE FoundMatch Longest(const MatchFinder<Unit>& finder, uint32_t i,
                                        FoundMatch best) {
  if constexpr (kOneChain) {
    return LongestMatchOneChain(finder, i, best);
  } else {
    return LongestMatch(finder, i, best);
  }
}

// `best`, or the match at `distance` when it is longer: the distance of the
// match just before `i` gives one unit less at `i` at least, and often the
// longest there is, which ends the search at once.
template <typename Unit>
FoundMatch TryDistance(const MatchFinder<Unit>& finder, uint32_t i, uint32_t distance,
                       FoundMatch best) {
  if (distance == 0 || distance > i || distance > finder.window) return best;
  uint32_t limit = std::min(finder.max_match, finder.size - i);
  uint32_t length = CommonLength(finder.data + i - distance, finder.data + i, limit);
  if (length > best.length) best = {length, distance};
  return best;
}

// The search at each position, as both encoders run it: the distance of
// the last match found, when that search was at the position before, then
// the chains, from `best`, the encoder's own start (its run of zeros).
// Remembers what it found for the next position.
struct LastSearch {
  uint64_t at = UINT64_MAX;  // where the last search was, in the input
  FoundMatch found = {0, 0};
};

template <bool kOneChain, typename Unit>
KOBREX_ALWAYS_INLINE FoundMatch SearchAfterLast(const MatchFinder<Unit>& finder, uint32_t i,
                                                uint64_t at, FoundMatch best, LastSearch* last) {
  if (last->at + 1 == at && last->found.length > 0) {
    best = TryDistance(finder, i, last->found.distance, best);
  }
  FoundMatch found = Longest<kOneChain>(finder, i, best);
  // Returned from here, not read back from `last`: its two halves, just
  // stored one by one, read as one word would wait for both stores.
  last->found = found;
  last->at = at;
  return found;
}

// The working arrays of the cheapest parse, for one block.
struct CheapestParse {
  FoundMatch* found;
  uint32_t* cost;   // cost[k]: fewest bits for the block from k on
  uint8_t* choice;  // 0: a literal at k, else the match length
};

inline bool MakeCheapestParse(CheapestParse* parse) {
  parse->found = static_cast<FoundMatch*>(std::malloc(sizeof(FoundMatch) * kParseBlock));
  parse->cost = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (kParseBlock + 1)));
  parse->choice = static_cast<uint8_t*>(std::malloc(kParseBlock));
  return parse->found != nullptr && parse->cost != nullptr && parse->choice != nullptr;
}

inline void FreeCheapestParse(CheapestParse* parse) {
  std::free(parse->found);
  std::free(parse->cost);
  std::free(parse->choice);
  *parse = {nullptr, nullptr, nullptr};
}

// The cheapest parse of the `count` units (at most kParseBlock) from
// `start`. `find(i)` returns the longest match at i and inserts i;
// `literal(i)` and `match(i, length, distance)` write the items in order.
// Reads up to max_match units past the block.
template <typename Find, typename Literal, typename Match>
void ParseCheapestBlock(CheapestParse* parse, uint32_t start, uint32_t count, uint32_t min_match,
                        uint32_t literal_bits, uint32_t match_bits, Find find, Literal literal,
                        Match match) {
  FoundMatch* found = parse->found;
  uint32_t* cost = parse->cost;
  uint8_t* choice = parse->choice;
  for (uint32_t k = 0; k < count; ++k) {
    found[k] = find(start + k);
    found[k].length = std::min(found[k].length, count - k);
    if (found[k].length < min_match) found[k].length = 0;
  }
  cost[count] = 0;
  for (uint32_t k = count; k-- > 0;) {
    // Without branches: which length wins is as good as random.
    uint32_t best = literal_bits + cost[k + 1];
    uint32_t best_length = 0;
    for (uint32_t length = min_match; length <= found[k].length; ++length) {
      uint32_t here = match_bits + cost[k + length];
      bool better = here < best;
      best = better ? here : best;
      best_length = better ? length : best_length;
    }
    cost[k] = best;
    choice[k] = static_cast<uint8_t>(best_length);
  }
  for (uint32_t k = 0; k < count;) {
    if (choice[k] == 0) {
      literal(start + k);
      ++k;
    } else {
      match(start + k, choice[k], found[k].distance);
      k += choice[k];
    }
  }
}

// Where a greedy parse stands between two calls.
struct GreedyParse {
  uint32_t i;         // the next unit to parse
  uint32_t inserted;  // positions below it are inserted
};

// A greedy parse: the longest match wherever there is one, from parse->i
// while it is below `end`. With `lazy` a match is put off by one unit when
// the next unit starts a longer one. `find(i)` searches without inserting;
// `insert(i)` inserts. Reads up to max_match + 1 units past `end`, or to
// `size`, the end of the input.
template <typename Find, typename Insert, typename Literal, typename Match>
void ParseGreedy(GreedyParse* parse, uint32_t end, uint32_t size, bool lazy, Find find,
                 Insert insert, Literal literal, Match match) {
  uint32_t i = parse->i;
  uint32_t inserted = parse->inserted;
  auto insert_to = [&](uint32_t to) {
    for (; inserted < to; ++inserted) insert(inserted);
  };
  while (i < end) {
    FoundMatch here = find(i);
    if (here.length != 0 && lazy && i + 1 < size) {
      insert_to(i + 1);
      if (find(i + 1).length > here.length) {
        literal(i);
        ++i;
        continue;
      }
    }
    if (here.length == 0) {
      insert_to(i + 1);
      literal(i);
      ++i;
    } else {
      insert_to(i + here.length);
      match(i, here.length, here.distance);
      i += here.length;
    }
  }
  parse->i = i;
  parse->inserted = inserted;
}

#endif  // KOBREX_CODEC_LZ_PARSE_H_
