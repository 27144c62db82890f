// How a member's bytes travel from the archive to its open output file:
// through a few buffers of fixed size, the same for every member of a run,
// whatever the member's size. Stored members are copied in chunks (inside
// the system where it can), coded ones decoded a piece at a time.
#ifndef KOBREX_ARCHIVE_MEMBER_DATA_H_
#define KOBREX_ARCHIVE_MEMBER_DATA_H_

#include <cstdint>

#include "archive/archive_input.h"
#include "codec/stream.h"

// A member's stored bytes being read: the source reading them from the
// archive in order, and the input buffer holding the first of them.
struct MemberBytes {
  const ArchiveInput* archive;
  uint64_t offset;  // of the member's first stored byte in the archive
  uint64_t next;    // of the next byte to read
  ByteSource source;
  StreamInput input;
};

// The sizes of the buffers a member's bytes pass through.
constexpr size_t kMemberInputCapacity = 256u << 10;
constexpr size_t kMemberWindowCapacity = 256u << 10;

// Starts reading a member's `size` stored bytes at `offset`: the first
// chunk (all of them when they fit) is read into the input buffer, from
// input.buffer[0]. The buffers are `buffers` when given (a reader that
// keeps its own), else those of the calling thread, which the decoders
// below use too. False when the bytes do not lie wholly inside the archive
// or cannot be read.
// With `head_only` only the first bytes are read, the 16 that tell a
// member's codec (a listing of the directory, which never reads the data).
bool BeginMemberBytes(const ArchiveInput& archive, uint64_t offset, uint32_t size,
                      MemberBytes* bytes, const StreamBuffers* buffers = nullptr,
                      bool head_only = false);

// Frees the calling thread's buffers, which are made again for its next
// member. The library frees them before each of its calls returns, so that
// a caller's thread never keeps them; a program's are kept until it ends.
void ReleaseThreadBuffers();

// The stored bytes that tell a member's codec and decoded size.
constexpr size_t kMemberHeadSize = 16;

// Reads the member's stored bytes not read yet and drops them; false when a
// read fails. A member refused before its bytes are used still has them all
// read, so that an archive that cannot be read fails the same way whatever
// the member holds.
bool ReadRestOfMember(MemberBytes* bytes);

// How a member's data ended: complete, or which side failed.
enum class DataResult { kComplete, kReadFailed, kWriteFailed };

// Writes the stored bytes as they are to `file`: inside the system where it
// can, else through `sink`, which writes to `file` (or, with no `file`,
// wherever it writes).
DataResult CopyStoredMember(MemberBytes* bytes, FILE* file, const ByteSink& sink);

// How the coded data of a member ended: the bytes it produced, and whether
// it held more once the declared size was made.
struct CodedEnd {
  uint64_t produced;
  bool coded_left;
};

// Decodes the SSZL stream in the stored bytes (declaring `unpacked_size`
// bytes, neither 0 nor too large) to `sink`; how the coded data ended goes
// to `end` unless it is null.
DataResult DecodeSszlMember(MemberBytes* bytes, uint32_t unpacked_size, const ByteSink& sink,
                            CodedEnd* end = nullptr);

// Decodes the Wp16 stream in the stored bytes to `unpacked_size` bytes
// (below 2^31) in `sink`, likewise.
DataResult DecodeWp16Member(MemberBytes* bytes, uint32_t unpacked_size, const ByteSink& sink,
                            CodedEnd* end = nullptr);

// The sink that writes to an open file.
ByteSink FileSink(FILE* file);

// A coded member decoded into windows the caller lends in turn, so that the
// bytes of one window can be written elsewhere while the next is decoded,
// none of them copied. Each window holds kHistory + capacity + kBufferSlack
// bytes. `take` is given a full window's decoded bytes, which lie in the
// window decoding leaves and stay as they are until that window is lent
// again, and returns the window to decode on into; null when the bytes
// could not be taken (a write failed): decoding stops there, the stored
// bytes left are still read, and the member ends kWriteFailed unless that
// read fails. Once the coded data is over, the last bytes (and the zeros
// after what the coded data produced) go to `rest`, from the window in use.
struct LentWindows {
  uint8_t* first;
  size_t capacity;
  uint8_t* (*take)(void* context, const uint8_t* bytes, size_t size);
  void* context;
  ByteSink rest;
};
DataResult DecodeIntoLentWindows(bool sszl, MemberBytes* bytes, uint32_t unpacked_size,
                                 const LentWindows& windows);

#endif  // KOBREX_ARCHIVE_MEMBER_DATA_H_
