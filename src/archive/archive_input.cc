/*
 * Gives each layout's reader the archive's size, its directory read whole, and bytes at any
 * offset. LoadDirectory measures the archive itself through OpenArchiveInput, so a reader needs no
 * separate open before it. Every later read goes through ReadArchiveBytes on the ArchiveInput it
 * filled.
 */
#include "archive/archive_input.h"

#include <cstdlib>

#include "common/messages.h"
#include "platform/files.h"

bool OpenArchiveInput(FILE* file, ArchiveInput* input) {
  input->file = file;
  input->size = 0;
  return MeasureFile(file, &input->size);
}

uint8_t* LoadDirectory(FILE* file, int32_t entry_count, uint64_t directory_size, int32_t size_shown,
                       ArchiveInput* input, const char** error, int32_t* error_value) {
  *error_value = 0;
  if (!OpenArchiveInput(file, input)) {
    *error = MSG_READ_FAILED;
    return nullptr;
  }
  // A directory that runs past the archive's end is refused before any allocation, and the error
  // carries the entry count rather than the size.
  if (directory_size > input->size) {
    *error = MSG_BAD_ENTRY_COUNT;
    *error_value = entry_count;
    return nullptr;
  }
  // Below the archive's size, which is below 4 GiB.
  uint8_t* directory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(directory_size)));
  if (directory == nullptr) {
    *error = MSG_NO_MEMORY;
    *error_value = size_shown;
    return nullptr;
  }
  if (!ReadArchiveBytes(*input, 0, directory, static_cast<size_t>(directory_size))) {
    // The buffer is freed here, so a null return never leaves the caller a buffer to free.
    std::free(directory);
    *error = MSG_READ_FAILED;
    return nullptr;
  }
  return directory;
}

bool ReadArchiveBytes(const ArchiveInput& input, uint64_t offset, void* buffer, size_t size) {
  if (!SeekFileTo(input.file, offset)) return false;
  // A short read, such as one that reaches the end of the file, counts as a failure just as a
  // failed seek does.
  return std::fread(buffer, 1, size, input.file) == size;
}
