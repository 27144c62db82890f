#include "archive/member_reader.h"

#include <algorithm>
#include <cstring>

#include "codec/stream.h"

namespace {

// Where the decoder's flushed bytes go: the caller's buffer while it has
// room, the rest kept for the next call.
bool TakeDecoded(void* context, const uint8_t* bytes, size_t size) {
  MemberReader* reader = static_cast<MemberReader*>(context);
  size_t direct = std::min(size, reader->target_room - reader->target_filled);
  std::memcpy(reader->target + reader->target_filled, bytes, direct);
  reader->target_filled += direct;
  reader->ready.insert(reader->ready.end(), bytes + direct, bytes + size);
  return true;
}

// Records a checkpoint when the window was just written out past the next
// multiple of kCheckpointSpacing not recorded yet.
void KeepCheckpoint(MemberReader* reader) {
  const StreamOutput& output = reader->output;
  std::vector<MemberCheckpoint>& checkpoints = *reader->checkpoints;
  uint64_t next = checkpoints.empty() ? kCheckpointSpacing
                                      : checkpoints.back().output + kCheckpointSpacing;
  if (output.written < next || output.written >= reader->size || *reader->checkpoint_room == 0) {
    return;
  }
  MemberCheckpoint checkpoint;
  checkpoint.output = output.written;
  checkpoint.sszl = reader->sszl.decoder;
  checkpoint.wp16 = reader->wp16.decoder;
  checkpoint.input = reader->codec == MemberCodec::kSszl
                         ? kSszlHeaderSize + reader->sszl.decoder.input_index
                         : reader->wp16.decoder.in_pos;
  // Just written out: the history is the window's first kHistory bytes.
  std::memcpy(checkpoint.history, output.window, kHistory);
  checkpoints.push_back(checkpoint);
  --*reader->checkpoint_room;
}

// One more piece of the member into the target or `ready`: false when
// there is no more to decode.
bool DecodeMore(MemberReader* reader) {
  if (reader->decoded_all || reader->failed) return false;
  StreamStep step;
  if (reader->codec == MemberCodec::kStored) {
    StreamInput* input = &reader->bytes.input;
    if (input->start < input->end) {
      TakeDecoded(reader, input->buffer, static_cast<size_t>(input->end - input->start));
      input->start = input->end;
      return true;
    }
    if (input->end == input->size) {
      reader->decoded_all = true;
      return false;
    }
    if (!ReadMoreInput(input, input->end, input->capacity)) reader->failed = true;
    return !reader->failed;
  }
  step = reader->codec == MemberCodec::kSszl ? StepSszlStream(&reader->sszl)
                                             : StepWp16Stream(&reader->wp16);
  if (step == StreamStep::kReadFailed) {
    reader->failed = true;
    return false;
  }
  if (step == StreamStep::kFlushed) KeepCheckpoint(reader);
  if (step == StreamStep::kEnded) {
    if (reader->codec == MemberCodec::kSszl) {
      EndSszlStream(&reader->sszl);
    } else {
      EndWp16Stream(&reader->wp16);
    }
    // What the window still holds; zeros follow up to the size, handed
    // out without being made. Every stored byte is read, as kobrex does:
    // an archive that cannot be read fails the same way.
    FlushStreamOutput(&reader->output);
    reader->decoded_all = true;
    if (!ReadInputToEnd(&reader->bytes.input)) reader->failed = true;
  }
  return true;
}

}  // namespace

bool OpenMemberReader(const ArchiveInput& archive, const MemberPlan& plan, MemberReader* reader) {
  reader->codec = plan.codec;
  reader->size = plan.decoded_size;
  reader->delivered = 0;
  reader->ready_at = 0;
  reader->target = nullptr;
  reader->target_room = 0;
  reader->target_filled = 0;
  reader->decoded_all = false;
  reader->failed = false;
  reader->buffers = {nullptr, 0, nullptr, 0};
  reader->checkpoints = &reader->own_checkpoints;
  reader->own_room = UINT64_MAX;
  reader->checkpoint_room = &reader->own_room;
  if (!AllocateStreamBuffers(kMemberInputCapacity, kMemberWindowCapacity, &reader->buffers)) {
    return false;
  }
  if (!BeginMemberBytes(archive, plan.offset, plan.stored_size, &reader->bytes, &reader->buffers)) {
    FreeStreamBuffers(&reader->buffers);
    return false;
  }
  reader->sink = {TakeDecoded, reader};
  reader->output = BeginStreamOutput(&reader->sink, reader->buffers, reader->size);
  if (reader->codec == MemberCodec::kSszl) {
    BeginSszlStream(&reader->bytes.input, &reader->output, &reader->sszl);
  } else if (reader->codec == MemberCodec::kWp16) {
    BeginWp16Stream(&reader->bytes.input, &reader->output, &reader->wp16);
  }
  return true;
}

int64_t ReadMemberBytes(MemberReader* reader, uint8_t* into, size_t size) {
  size_t given = 0;
  while (given < size && reader->delivered < reader->size) {
    uint64_t left_in_member = reader->size - reader->delivered;
    size_t want = static_cast<size_t>(std::min<uint64_t>(size - given, left_in_member));
    if (reader->ready_at < reader->ready.size()) {
      size_t take = std::min(want, reader->ready.size() - reader->ready_at);
      std::memcpy(into + given, reader->ready.data() + reader->ready_at, take);
      reader->ready_at += take;
      given += take;
      reader->delivered += take;
      continue;
    }
    reader->ready.clear();
    reader->ready_at = 0;
    // The next piece straight into the caller's buffer where it fits.
    reader->target = into + given;
    reader->target_room = want;
    reader->target_filled = 0;
    bool more = DecodeMore(reader);
    given += reader->target_filled;
    reader->delivered += reader->target_filled;
    reader->target = nullptr;
    reader->target_room = 0;
    reader->target_filled = 0;
    if (reader->failed) return -1;
    if (!more && reader->ready.empty() && reader->decoded_all) {
      // The rest is what the coded data never produced: zeros.
      uint64_t zeros = std::min<uint64_t>(size - given, reader->size - reader->delivered);
      std::memset(into + given, 0, static_cast<size_t>(zeros));
      given += static_cast<size_t>(zeros);
      reader->delivered += zeros;
    }
  }
  return static_cast<int64_t>(given);
}

namespace {

// Places the stored bytes' reading at `input` (the next byte wanted).
void ResumeInputAt(MemberReader* reader, uint64_t input) {
  MemberBytes* bytes = &reader->bytes;
  bytes->next = bytes->offset + input;
  bytes->input.start = input;
  bytes->input.end = input;
}

// Starts decoding again from `checkpoint`, or from the member's first byte
// when it is null.
bool RestartDecoding(MemberReader* reader, const MemberCheckpoint* checkpoint) {
  reader->ready.clear();
  reader->ready_at = 0;
  reader->decoded_all = false;
  StreamOutput* output = &reader->output;
  if (checkpoint == nullptr) {
    ResumeInputAt(reader, 0);
    if (!ReadMoreInput(&reader->bytes.input, 0, reader->bytes.input.capacity)) return false;
    *output = BeginStreamOutput(&reader->sink, reader->buffers, reader->size);
    reader->delivered = 0;
    if (reader->codec == MemberCodec::kSszl) {
      BeginSszlStream(&reader->bytes.input, output, &reader->sszl);
    } else if (reader->codec == MemberCodec::kWp16) {
      BeginWp16Stream(&reader->bytes.input, output, &reader->wp16);
    }
    return true;
  }
  ResumeInputAt(reader, checkpoint->input);
  std::memcpy(output->window, checkpoint->history, kHistory);
  output->pos = kHistory;
  output->written = checkpoint->output;
  reader->delivered = checkpoint->output;
  reader->sszl.decoder = checkpoint->sszl;
  reader->wp16.decoder = checkpoint->wp16;
  return true;
}

}  // namespace

void ShareMemberCheckpoints(MemberReader* reader, std::vector<MemberCheckpoint>* shared,
                            uint64_t* room) {
  reader->checkpoints = shared;
  reader->checkpoint_room = room;
}

bool SeekMemberReader(MemberReader* reader, uint64_t offset) {
  if (reader->failed) return false;
  if (offset > reader->size) offset = reader->size;
  if (reader->codec == MemberCodec::kStored) {
    // Stored bytes are where they are.
    reader->ready.clear();
    reader->ready_at = 0;
    reader->decoded_all = false;
    ResumeInputAt(reader, offset);
    reader->delivered = offset;
    return true;
  }
  // Onwards from here unless a checkpoint lies nearer: else from the last
  // checkpoint at or before the offset, or from the start.
  const MemberCheckpoint* from = nullptr;
  for (const MemberCheckpoint& checkpoint : *reader->checkpoints) {
    if (checkpoint.output > offset) break;
    from = &checkpoint;
  }
  bool onwards = offset >= reader->delivered &&
                 (from == nullptr || from->output <= reader->delivered);
  if (!onwards && !RestartDecoding(reader, from)) {
    reader->failed = true;
    return false;
  }
  uint8_t dropped[16384];
  while (reader->delivered < offset) {
    size_t most = static_cast<size_t>(std::min<uint64_t>(sizeof dropped, offset - reader->delivered));
    int64_t got = ReadMemberBytes(reader, dropped, most);
    if (got < 0) return false;
    if (got == 0) break;
  }
  return true;
}

void CloseMemberReader(MemberReader* reader) {
  FreeStreamBuffers(&reader->buffers);
  reader->ready.clear();
  reader->ready.shrink_to_fit();
  reader->own_checkpoints.clear();
  reader->own_checkpoints.shrink_to_fit();
}
