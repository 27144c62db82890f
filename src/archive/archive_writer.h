// Headers and directory entries of both layouts, written field by field from
// their description in layout.h: kobrex-pack makes new ones, and its rebuild
// changes the places and sizes in existing ones, leaving every other byte.
#ifndef KOBREX_ARCHIVE_ARCHIVE_WRITER_H_
#define KOBREX_ARCHIVE_ARCHIVE_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "archive/layout.h"

// A whole header of the layout (its header_size bytes): the ARCV magic where
// it has one, `entry_count` and `archive_size`, every other byte zero.
void StoreHeader(ArchiveLayout layout, uint32_t entry_count, uint32_t archive_size,
                 uint8_t* header);

// The archive size word of an existing header.
void StoreArchiveSize(ArchiveLayout layout, uint32_t archive_size, uint8_t* header);

// A whole entry of the layout (its entry_size bytes): the name's `length`
// bytes, zero-filled to its field (the caller keeps it below the field),
// and the member's place and sizes; `unpacked_size` is the counted layout's
// own field.
void StoreEntry(ArchiveLayout layout, const char* name, size_t length, uint32_t offset,
                uint32_t stored_size, uint32_t unpacked_size, uint8_t* entry);

// The place and stored size of an existing entry.
void StoreEntryPlace(ArchiveLayout layout, uint32_t offset, uint32_t stored_size, uint8_t* entry);

#endif  // KOBREX_ARCHIVE_ARCHIVE_WRITER_H_
