// The archive a reader reads: its size, its directory read whole once its
// declared size is found inside the archive, and bytes at given places.
#ifndef KOBREX_ARCHIVE_ARCHIVE_INPUT_H_
#define KOBREX_ARCHIVE_ARCHIVE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The archive being read, and its size in bytes.
struct ArchiveInput {
  FILE* file;
  uint64_t size;
};

// Measures the archive; false when its size cannot be had.
bool OpenArchiveInput(FILE* file, ArchiveInput* input);

// Reads a reader's whole directory, `directory_size` bytes from offset 0,
// with one read into a new buffer (free it with std::free), having checked
// that the directory of `entry_count` entries lies inside the archive. Null,
// with its error text in *error (a printf format) and its argument in
// *error_value, when it does not (MSG_BAD_ENTRY_COUNT), when the buffer
// cannot be had (MSG_NO_MEMORY with `size_shown`), or when the archive
// cannot be read (MSG_READ_FAILED).
uint8_t* LoadDirectory(FILE* file, int32_t entry_count, uint64_t directory_size, int32_t size_shown,
                       ArchiveInput* input, const char** error, int32_t* error_value);

// Reads `size` bytes at `offset` into `buffer`; false unless all were read.
bool ReadArchiveBytes(const ArchiveInput& input, uint64_t offset, void* buffer, size_t size);

#endif  // KOBREX_ARCHIVE_ARCHIVE_INPUT_H_
