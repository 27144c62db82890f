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

void CloseMemberReader(MemberReader* reader) {
  FreeStreamBuffers(&reader->buffers);
  reader->ready.clear();
  reader->ready.shrink_to_fit();
}
