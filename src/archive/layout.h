// The two archive layouts, written down once: every size, offset, name
// width and limit that recognition, the readers, the writer and the
// rebuild use. All words are 32-bit little-endian.
//
//   CountedArchive                          ArcvArchive
//   header, 16 bytes                        header record, 64 bytes
//     +0  entry_count (signed)                +0  magic "ARCV" (0x56435241)
//     +4  archive_size (= file size)          +4  entry_count (signed)
//     +8  reserved1 (= 0)                     +8  archive_size (= file size)
//     +12 reserved2 (= 0)                     +12 52 bytes, not interpreted
//   CountedEntry, 36 bytes, from 16         ArcvEntry, 64 bytes, from 64
//     +0  name, 24 bytes                      +0  offset
//     +24 offset                              +4  size (stored bytes)
//     +28 stored_size                         +8  name, 56 bytes
//     +32 unpacked_size
//
// A name is NUL-terminated within its field, or takes the whole field
// when it holds no NUL. A CountedArchive has no magic: it is known by its
// size word and its two zero words, a rule tested before the ARCV one.
#ifndef KOBREX_ARCHIVE_LAYOUT_H_
#define KOBREX_ARCHIVE_LAYOUT_H_

#include <cstddef>
#include <cstdint>

enum class ArchiveLayout { kUnknown, kCounted, kArcv };

// What both layouts have, each at its own place.
struct LayoutShape {
  uint32_t header_size;      // the header; entry k begins at header_size + entry_size * k
  uint32_t entry_size;
  uint32_t entry_count_at;   // in the header
  uint32_t archive_size_at;  // in the header
  uint32_t name_at;          // in an entry
  uint32_t name_field;       // the name's field, its NUL included
  uint32_t offset_at;        // in an entry: where the member's stored bytes begin
  uint32_t stored_size_at;   // in an entry: how many there are
};

constexpr LayoutShape kCountedShape = {16, 36, 0, 4, 0, 24, 24, 28};
constexpr LayoutShape kArcvShape = {64, 64, 4, 8, 8, 56, 0, 4};

// Only the counted layout has these.
constexpr uint32_t kCountedReserved1At = 8;
constexpr uint32_t kCountedReserved2At = 12;
constexpr uint32_t kCountedUnpackedSizeAt = 32;

// Only the ARCV layout has these.
constexpr uint32_t kArcvMagicAt = 0;
constexpr uint32_t kArcvMagic = 0x56435241;  // "ARCV", read as one word

// Both layouts: header words are 32 bits, so an archive is below 4 GiB.
constexpr uint64_t kMaxArchiveSize = UINT32_MAX;

// The Wp16 decoder compares byte offsets as 32-bit values and tests a source
// before the start by its sign: its outputs stay below 2^31 bytes.
constexpr uint32_t kMaxWp16Output = 0x7FFFFFFF;

inline const LayoutShape& ShapeOf(ArchiveLayout layout) {
  return layout == ArchiveLayout::kArcv ? kArcvShape : kCountedShape;
}

// Where entry `index` (from 0) begins, and where the directory of
// `entry_count` entries ends.
inline uint64_t EntryAt(const LayoutShape& shape, uint64_t index) {
  return shape.header_size + uint64_t{shape.entry_size} * index;
}
inline uint64_t DirectoryEnd(const LayoutShape& shape, uint64_t entry_count) {
  return EntryAt(shape, entry_count);
}

#endif  // KOBREX_ARCHIVE_LAYOUT_H_
