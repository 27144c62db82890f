#include "archive/archive.h"

#include "archive/arcv_archive.h"
#include "archive/counted_archive.h"
#include "common/byte_order.h"
#include "platform/files.h"

namespace {

// Only the first 16 bytes of the first block are ever looked at.
constexpr uint32_t kFirstBlockSize = 4096;
constexpr uint32_t kRecognizedBytes = 16;

// The size word of a header that is of a layout but for a size larger than
// the file's, whose directory fits below that size; 0 for any other. A
// counted header has no magic, only two zero words, which many files start
// with: it counts only with at least one entry and its whole directory in
// the file, as a copy cut short in its members has.
uint64_t TruncatedFrom(const uint8_t* first_bytes, uint32_t file_size) {
  struct Candidate {
    bool header;
    bool needs_directory;
    const LayoutShape& shape;
  };
  const Candidate candidates[] = {
      {LoadLe32(first_bytes + kCountedReserved1At) == 0 &&
           LoadLe32(first_bytes + kCountedReserved2At) == 0,
       true, kCountedShape},
      {LoadLe32(first_bytes + kArcvMagicAt) == kArcvMagic, false, kArcvShape},
  };
  for (const Candidate& c : candidates) {
    uint32_t declared = LoadLe32(first_bytes + c.shape.archive_size_at);
    int32_t count = static_cast<int32_t>(LoadLe32(first_bytes + c.shape.entry_count_at));
    if (!c.header || declared <= file_size || count < 0) continue;
    uint64_t directory_end = DirectoryEnd(c.shape, static_cast<uint64_t>(count));
    if (directory_end > declared) continue;
    if (c.needs_directory && (count == 0 || directory_end > file_size)) continue;
    return declared;
  }
  return 0;
}

}  // namespace

Recognition RecognizeArchive(const uint8_t* first_bytes, uint64_t file_size) {
  Recognition result = {ArchiveLayout::kUnknown, 0, 0};
  // The size words are 32 bits: a file of 4 GiB or more matches no header.
  if (file_size < kRecognizedBytes || file_size > kMaxArchiveSize) return result;
  uint32_t size = static_cast<uint32_t>(file_size);
  // The counted rule first, whatever the first word holds.
  if (LoadLe32(first_bytes + kCountedShape.archive_size_at) == size &&
      LoadLe32(first_bytes + kCountedReserved1At) == 0 &&
      LoadLe32(first_bytes + kCountedReserved2At) == 0) {
    result.layout = ArchiveLayout::kCounted;
    result.entry_count = static_cast<int32_t>(LoadLe32(first_bytes + kCountedShape.entry_count_at));
  } else if (LoadLe32(first_bytes + kArcvMagicAt) == kArcvMagic &&
             LoadLe32(first_bytes + kArcvShape.archive_size_at) == size) {
    result.layout = ArchiveLayout::kArcv;
    result.entry_count = static_cast<int32_t>(LoadLe32(first_bytes + kArcvShape.entry_count_at));
  } else {
    result.truncated_from = TruncatedFrom(first_bytes, size);
  }
  return result;
}

bool RecognizeArchiveFile(FILE* file, uint64_t* file_size, Recognition* recognition) {
  *file_size = 0;
  if (!MeasureFile(file, file_size)) return false;
  // Cleared first, so that a short file is judged on its own bytes only.
  uint8_t first_block[kFirstBlockSize] = {};
  size_t got = std::fread(first_block, 1, kFirstBlockSize, file);
  // A header that could not be read whole matches no layout.
  uint64_t judged_size = got >= kRecognizedBytes ? *file_size : 0;
  *recognition = RecognizeArchive(first_block, judged_size);
  return true;
}

bool WalkArchive(FILE* file, const Recognition& recognition, const char* prefix,
                 const MemberAction& action) {
  switch (recognition.layout) {
    case ArchiveLayout::kCounted:
      return WalkCountedArchive(file, recognition.entry_count, prefix, action);
    case ArchiveLayout::kArcv:
      return WalkArcvArchive(file, recognition.entry_count, prefix, action);
    case ArchiveLayout::kUnknown:
      break;
  }
  return false;
}
