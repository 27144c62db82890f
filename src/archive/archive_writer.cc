/*
 * Writes headers and directory entries at the field offsets ShapeOf gives for each layout.
 * StoreHeader and StoreEntry zero a whole record and then fill its words through StoreArchiveSize
 * and StoreEntryPlace. Those two write only their own words, so they can also change an existing
 * record in place.
 */
#include "archive/archive_writer.h"

#include <cstring>

#include "common/byte_order.h"

void StoreHeader(ArchiveLayout layout, uint32_t entry_count, uint32_t archive_size,
                 uint8_t* header) {
  const LayoutShape& shape = ShapeOf(layout);
  // Zeroing first leaves every field not written below as zero.
  std::memset(header, 0, shape.header_size);
  if (layout == ArchiveLayout::kArcv) StoreLe32(header + kArcvMagicAt, kArcvMagic);
  StoreLe32(header + shape.entry_count_at, entry_count);
  StoreArchiveSize(layout, archive_size, header);
}

void StoreArchiveSize(ArchiveLayout layout, uint32_t archive_size, uint8_t* header) {
  StoreLe32(header + ShapeOf(layout).archive_size_at, archive_size);
}

void StoreEntry(ArchiveLayout layout, const char* name, size_t length, uint32_t offset,
                uint32_t stored_size, uint32_t unpacked_size, uint8_t* entry) {
  const LayoutShape& shape = ShapeOf(layout);
  std::memset(entry, 0, shape.entry_size);
  // The copy is capped at the field's width: a 40-byte name in a 32-byte field would keep 32
  // bytes, with no terminating zero.
  std::memcpy(entry + shape.name_at, name, length < shape.name_field ? length : shape.name_field);
  StoreEntryPlace(layout, offset, stored_size, entry);
  // Only the counted layout has an unpacked-size field; for ARCV, `unpacked_size` is ignored.
  if (layout == ArchiveLayout::kCounted) StoreLe32(entry + kCountedUnpackedSizeAt, unpacked_size);
}

void StoreEntryPlace(ArchiveLayout layout, uint32_t offset, uint32_t stored_size, uint8_t* entry) {
  const LayoutShape& shape = ShapeOf(layout);
  StoreLe32(entry + shape.offset_at, offset);
  StoreLe32(entry + shape.stored_size_at, stored_size);
}
