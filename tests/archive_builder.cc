/*
 * Builds test inputs byte by byte: little-endian words, bytes from hex text, repeatable
 * pseudo-random text, SSZL streams and two archive layouts. The *Of helpers place each member's
 * stored bytes end to end behind the directory, work out each entry's offset, and hand the raw
 * entries to ArcvArchive or CountedArchive. Those writers put in the total size themselves but
 * write counts, offsets and sizes exactly as given, so tests can build inconsistent archives on
 * purpose.
 */
#include "archive_builder.h"

#include <cstdlib>
#include <random>

std::string Prose(size_t size, unsigned seed) {
  std::string text;
  unsigned state = seed;
  while (text.size() < size) {
    // A linear congruential step that wraps modulo 2^32, so the same seed always yields the same
    // text.
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(state % 1000) + " of a member; ";
    if (state % 5 == 0) text += "\n";
  }
  // Cuts the last phrase mid-way so that the result is exactly `size` bytes.
  text.resize(size);
  return text;
}

std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(value >> (8 * k));
  return bytes;
}

std::string Le16(uint16_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
}

std::string Hex(const std::string& pairs) {
  std::string bytes;
  std::string digits;
  for (char c : pairs) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      // Only complete pairs are converted; a trailing odd digit is dropped.
      bytes += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

namespace {

// Truncates to `size` or pads with NULs, so a name of exactly `size` bytes is stored with no NUL.
std::string Field(const std::string& bytes, size_t size) {
  std::string field = bytes.substr(0, size);
  field.resize(size, '\0');
  return field;
}

}  // namespace

std::string ArcvArchive(int32_t entry_count, const std::vector<RawEntry>& entries,
                        const std::string& data) {
  std::string directory;
  for (const RawEntry& entry : entries) {
    directory += Le32(entry.offset) + Le32(entry.size) + Field(entry.name, 56);
  }
  // Header 64 bytes, entries 64 bytes each (4 + 4 + 56): two entries and 10 data bytes give 64 +
  // 128 + 10 = 202.
  uint32_t total = static_cast<uint32_t>(64 + directory.size() + data.size());
  std::string header = "ARCV" + Le32(static_cast<uint32_t>(entry_count)) + Le32(total);
  return Field(header, 64) + directory + data;
}

std::string CountedArchive(int32_t entry_count, const std::vector<RawCountedEntry>& entries,
                           const std::string& data) {
  std::string directory;
  for (const RawCountedEntry& entry : entries) {
    directory += Field(entry.name, 24) + Le32(entry.offset) + Le32(entry.stored_size) +
                 Le32(entry.unpacked_size);
  }
  uint32_t total = static_cast<uint32_t>(16 + directory.size() + data.size());
  // A 16-byte header (count, total, two zero words), then 36-byte entries (24 + 4 + 4 + 4).
  return Le32(static_cast<uint32_t>(entry_count)) + Le32(total) + Le32(0) + Le32(0) + directory +
         data;
}

std::string ArcvArchiveOf(const std::vector<Member>& members) {
  std::vector<RawEntry> entries;
  std::string data;
  // Data begins right after the header and directory: three members start at 64 + 192 = 256.
  uint32_t offset = static_cast<uint32_t>(64 + 64 * members.size());
  for (const Member& member : members) {
    entries.push_back({offset + static_cast<uint32_t>(data.size()),
                       static_cast<uint32_t>(member.stored.size()), member.name});
    data += member.stored;
  }
  return ArcvArchive(static_cast<int32_t>(members.size()), entries, data);
}

std::string CountedArchiveOf(const std::vector<Member>& members) {
  std::vector<RawCountedEntry> entries;
  std::string data;
  // Two members start at 16 + 72 = 88.
  uint32_t offset = static_cast<uint32_t>(16 + 36 * members.size());
  for (const Member& member : members) {
    entries.push_back({member.name, offset + static_cast<uint32_t>(data.size()),
                       static_cast<uint32_t>(member.stored.size()), member.unpacked_size});
    data += member.stored;
  }
  return CountedArchive(static_cast<int32_t>(members.size()), entries, data);
}

std::string SszlStream(uint32_t packed_size, uint32_t unpacked_size, const std::string& coded) {
  // A 16-byte header: magic, a zero word, packed size, unpacked size.
  return "SSZL" + Le32(0) + Le32(packed_size) + Le32(unpacked_size) + coded;
}

std::string WordSoup(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"member ", "window ", "writer ", "archive ", "decode ",
                                       "the ",    "of ",     "a ",      "\n",      "0x1F ",
                                       "bytes ",  "ring ",   "lent ",   "kobrex ",  "\t"};
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
  text.resize(size);
  return text;
}
