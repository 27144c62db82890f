// A member's decoded bytes handed out in whatever pieces the caller asks
// for, as kobrex would write them to its file: the library's readers (and
// a mount's). Decoding runs only as far as the bytes asked for need, through
// buffers of the reader's own, so that any number of readers may be open on
// one archive at once.
#ifndef KOBREX_ARCHIVE_MEMBER_READER_H_
#define KOBREX_ARCHIVE_MEMBER_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/archive_input.h"
#include "archive/member_data.h"
#include "archive/member_plan.h"
#include "codec/sszl.h"
#include "codec/wp16.h"

struct MemberReader {
  MemberBytes bytes;
  StreamBuffers buffers;
  StreamOutput output;
  ByteSink sink;
  MemberCodec codec;
  SszlStreamState sszl;
  Wp16StreamState wp16;
  uint64_t size;        // decoded bytes in all
  uint64_t delivered;   // handed out so far
  // Decoded bytes not handed out yet, from ready[ready_at].
  std::vector<uint8_t> ready;
  size_t ready_at;
  // Where a step's bytes go first: the caller's buffer, while it has room.
  uint8_t* target;
  size_t target_room;
  size_t target_filled;
  bool decoded_all;     // the coded data is over: zeros up to `size` follow
  bool failed;          // the archive could not be read
};

// Opens a reader on the member `plan` (which must have been planned for
// unpacking, its fate kUnpack) of `archive`. False when its bytes cannot be
// read or its buffers cannot be had.
bool OpenMemberReader(const ArchiveInput& archive, const MemberPlan& plan, MemberReader* reader);

// Hands out up to `size` decoded bytes into `into`: how many, fewer only at
// the member's end (0 there); -1 when the archive could not be read.
int64_t ReadMemberBytes(MemberReader* reader, uint8_t* into, size_t size);

void CloseMemberReader(MemberReader* reader);

#endif  // KOBREX_ARCHIVE_MEMBER_READER_H_
