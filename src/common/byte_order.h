// Little-endian loads and stores: every integer of the archive and codec
// formats is little-endian. Shared by every layer, from the codecs up to the
// front end's recognition of the headers.
#ifndef KOBREX_COMMON_BYTE_ORDER_H_
#define KOBREX_COMMON_BYTE_ORDER_H_

#include <cstdint>
#include <cstring>

// The first byte in memory is the value's low byte on any machine. The
// decoders also build the patterns of short matches in 8-byte values.
// On a little-endian machine each is one unaligned access through memcpy:
// compilers do not always merge the byte-by-byte forms below, inside loops
// and where the value is computed, and a byte store each costs.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline uint16_t LoadLe16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline void StoreLe32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }
inline void StoreLe16(uint8_t* p, uint16_t value) { std::memcpy(p, &value, sizeof value); }
inline uint64_t LoadLe64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline void StoreLe64(uint8_t* p, uint64_t value) { std::memcpy(p, &value, sizeof value); }
#else
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void StoreLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}
inline void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return uint64_t{LoadLe32(p)} | uint64_t{LoadLe32(p + 4)} << 32;
}
inline void StoreLe64(uint8_t* p, uint64_t value) {
  StoreLe32(p, static_cast<uint32_t>(value));
  StoreLe32(p + 4, static_cast<uint32_t>(value >> 32));
}
#endif

#endif  // KOBREX_COMMON_BYTE_ORDER_H_
