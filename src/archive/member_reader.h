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

// Where decoding can start again in the middle of a coded member: the
// decoder's state at a point where its window was just written out, the
// history before that point, and where the coded bytes it needs next begin.
// One every kCheckpointSpacing decoded bytes, recorded as the member is first
// decoded, so that a read at any offset decodes at most that much; each
// costs about kHistory bytes, below 0.5% of what it spans.
constexpr uint64_t kCheckpointSpacing = 1u << 20;
struct MemberCheckpoint {
  uint64_t output;  // decoded bytes before it
  uint64_t input;   // of the stored bytes, the next one the decoder reads
  SszlDecoder sszl;
  Wp16Decoder wp16;
  uint8_t history[kHistory];
};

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
  // The checkpoints, in order of `output`: the reader's own, or a list it
  // shares with the other readers of its member (one thread's), which it
  // adds to while `checkpoint_room` (shared too) is above 0.
  std::vector<MemberCheckpoint> own_checkpoints;
  std::vector<MemberCheckpoint>* checkpoints;
  uint64_t own_room;
  uint64_t* checkpoint_room;
};

// Opens a reader on the member `plan` (which must have been planned for
// unpacking, its fate kUnpack) of `archive`. False when its bytes cannot be
// read or its buffers cannot be had.
bool OpenMemberReader(const ArchiveInput& archive, const MemberPlan& plan, MemberReader* reader);

// Hands out up to `size` decoded bytes into `into`: how many, fewer only at
// the member's end (0 there); -1 when the archive could not be read.
int64_t ReadMemberBytes(MemberReader* reader, uint8_t* into, size_t size);

// Makes the reader keep its checkpoints in `shared` (the list of its
// member's other readers), adding while *room is above 0 and counting it
// down; right after OpenMemberReader.
void ShareMemberCheckpoints(MemberReader* reader, std::vector<MemberCheckpoint>* shared,
                            uint64_t* room);

// Moves the reader to decoded offset `offset` (at most the member's size):
// from the last checkpoint at or before it, or from the start, decoding and
// dropping what lies between. False when the archive could not be read.
bool SeekMemberReader(MemberReader* reader, uint64_t offset);

void CloseMemberReader(MemberReader* reader);

#endif  // KOBREX_ARCHIVE_MEMBER_READER_H_
