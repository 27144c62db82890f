// A 64-bit hash of bytes handed over in pieces of any size: the same bytes
// give the same value however they are split. It is for telling apart two
// copies of the same bytes that should be equal, never for what an
// adversary chooses: each 8-byte word goes through a step that is one to
// one in the hash so far, so a change in a single word always changes the
// value.
#ifndef KOBREX_CODEC_CONTENT_HASH_H_
#define KOBREX_CODEC_CONTENT_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ContentHash {
  uint64_t value = 0;
  uint64_t tail = 0;  // bytes of a word not complete yet, the first lowest
  uint32_t tail_bytes = 0;
  uint64_t length = 0;
};

namespace content_hash_detail {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;  // odd

inline uint64_t Step(uint64_t value, uint64_t word) {
  uint64_t mixed = (value ^ word) * kMultiplier;
  return mixed << 31 | mixed >> 33;
}

inline uint64_t LoadWord(const uint8_t* at) {
  uint64_t word = 0;
  for (int k = 0; k < 8; ++k) word |= uint64_t{at[k]} << (8 * k);
  return word;
}

}  // namespace content_hash_detail

inline void AddToHash(ContentHash* hash, const uint8_t* bytes, size_t size) {
  using content_hash_detail::LoadWord;
  using content_hash_detail::Step;
  hash->length += size;
  while (size > 0 && hash->tail_bytes != 0) {
    hash->tail |= uint64_t{*bytes++} << (8 * hash->tail_bytes);
    --size;
    if (++hash->tail_bytes == 8) {
      hash->value = Step(hash->value, hash->tail);
      hash->tail = 0;
      hash->tail_bytes = 0;
    }
  }
  uint64_t value = hash->value;
  for (; size >= 8; bytes += 8, size -= 8) value = Step(value, LoadWord(bytes));
  hash->value = value;
  for (; size > 0; --size) hash->tail |= uint64_t{*bytes++} << (8 * hash->tail_bytes++);
}

// The value of the bytes added so far; the hash can go on taking bytes.
inline uint64_t HashValue(const ContentHash& hash) {
  using content_hash_detail::Step;
  return Step(Step(hash.value, hash.tail), hash.length);
}

inline uint64_t HashOf(const uint8_t* bytes, size_t size) {
  ContentHash hash;
  AddToHash(&hash, bytes, size);
  return HashValue(hash);
}

#endif  // KOBREX_CODEC_CONTENT_HASH_H_
