#include "archive/member_data.h"

#include <cstdio>
#include <cstring>

#include "codec/buffers.h"
#include "codec/sszl.h"
#include "codec/wp16.h"
#include "platform/files.h"

namespace {

// The buffers every member passes through, the same for the whole run of a
// thread. The window is written out whenever it fills, so the larger it is
// the fewer writes; at these sizes both stay in the processor's caches and
// the run's memory stays small whatever the members' sizes. One set per
// thread that reads members (the library may be used on several), made on
// its first member. A plain record, with nothing run at the thread's end:
// a Windows DLL that frees memory while its thread ends can hang the
// process (the loader's lock and the heap's taken in turn), so the library
// frees them itself (ReleaseThreadBuffers).
thread_local StreamBuffers t_buffers = {nullptr, 0, nullptr, 0};

// This thread's buffers; null ones when they cannot be had.
StreamBuffers Buffers() {
  if (t_buffers.input == nullptr) {
    AllocateStreamBuffers(kMemberInputCapacity, kMemberWindowCapacity, &t_buffers);
  }
  return t_buffers;
}

// The archive, read in order from where the member's bytes begin.
size_t ReadFromArchive(void* context, uint8_t* into, size_t most) {
  MemberBytes* bytes = static_cast<MemberBytes*>(context);
  if (!ReadFileAt(bytes->archive->file, bytes->next, into, most)) return 0;
  bytes->next += most;
  return most;
}

bool WriteToFile(void* context, const uint8_t* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, static_cast<FILE*>(context)) == size;
}

DataResult ToDataResult(StreamResult result) {
  switch (result) {
    case StreamResult::kComplete:
      return DataResult::kComplete;
    case StreamResult::kReadFailed:
      return DataResult::kReadFailed;
    case StreamResult::kWriteFailed:
      break;
  }
  return DataResult::kWriteFailed;
}

}  // namespace

bool BeginMemberBytes(const ArchiveInput& archive, uint64_t offset, uint32_t size,
                      MemberBytes* bytes, const StreamBuffers* buffers, bool head_only) {
  StreamBuffers used = buffers != nullptr ? *buffers : Buffers();
  bytes->archive = &archive;
  bytes->offset = offset;
  bytes->next = offset;
  bytes->source = {ReadFromArchive, bytes};
  bytes->input = BeginStreamInput(&bytes->source, used, size);
  if (used.input == nullptr || offset > archive.size || size > archive.size - offset ||
      !ReadMoreInput(&bytes->input, 0, head_only ? kMemberHeadSize : used.input_capacity)) {
    return false;
  }
  return true;
}

void ReleaseThreadBuffers() { FreeStreamBuffers(&t_buffers); }

bool ReadRestOfMember(MemberBytes* bytes) { return ReadInputToEnd(&bytes->input); }

DataResult CopyStoredMember(MemberBytes* bytes, FILE* file, const ByteSink& sink) {
  StreamInput* input = &bytes->input;
  bool written = sink.write(sink.context, input->buffer, static_cast<size_t>(input->end));
  if (written && file != nullptr && input->end < input->size) {
    // The rest inside the system where it can; then in chunks from where
    // that stopped.
    uint64_t copied = CopyFileBytes(bytes->archive->file, bytes->offset + input->end, file,
                                    input->size - input->end);
    input->start = input->end = input->end + copied;
    bytes->next += copied;
  }
  while (input->end < input->size) {
    if (!ReadMoreInput(input, input->end, input->capacity)) return DataResult::kReadFailed;
    // After a failed write the rest is still read: a read that fails wins.
    if (written) {
      written = sink.write(sink.context, input->buffer,
                           static_cast<size_t>(input->end - input->start));
    }
  }
  return written ? DataResult::kComplete : DataResult::kWriteFailed;
}

ByteSink FileSink(FILE* file) { return {WriteToFile, file}; }

DataResult DecodeSszlMember(MemberBytes* bytes, uint32_t unpacked_size, const ByteSink& sink,
                            CodedEnd* end) {
  StreamOutput decoded = BeginStreamOutput(&sink, Buffers(), unpacked_size);
  DataResult result = ToDataResult(StreamSszl(&bytes->input, &decoded));
  if (end != nullptr) *end = {decoded.produced, decoded.coded_left};
  return result;
}

DataResult DecodeWp16Member(MemberBytes* bytes, uint32_t unpacked_size, const ByteSink& sink,
                            CodedEnd* end) {
  StreamOutput decoded = BeginStreamOutput(&sink, Buffers(), unpacked_size);
  DataResult result = ToDataResult(StreamWp16(&bytes->input, &decoded));
  if (end != nullptr) *end = {decoded.produced, decoded.coded_left};
  return result;
}

namespace {

// The bytes a flush gave the sink, kept for LentWindows::take.
struct FlushedBytes {
  const uint8_t* bytes;
  size_t size;
};

bool KeepFlushed(void* context, const uint8_t* bytes, size_t size) {
  *static_cast<FlushedBytes*>(context) = {bytes, size};
  return true;
}

}  // namespace

DataResult DecodeIntoLentWindows(bool sszl, MemberBytes* bytes, uint32_t unpacked_size,
                                 const LentWindows& windows) {
  FlushedBytes flushed = {nullptr, 0};
  ByteSink keep = {KeepFlushed, &flushed};
  StreamBuffers buffers = {nullptr, 0, windows.first, windows.capacity};
  StreamOutput output = BeginStreamOutput(&keep, buffers, unpacked_size);
  SszlStreamState sszl_stream;
  Wp16StreamState wp16_stream;
  if (sszl) {
    BeginSszlStream(&bytes->input, &output, &sszl_stream);
  } else {
    BeginWp16Stream(&bytes->input, &output, &wp16_stream);
  }
  for (;;) {
    StreamStep step = sszl ? StepSszlStream(&sszl_stream) : StepWp16Stream(&wp16_stream);
    if (step == StreamStep::kReadFailed) return DataResult::kReadFailed;
    if (step == StreamStep::kEnded) break;
    if (flushed.size == 0) continue;  // past the declared size: nothing to write
    // A flush only slides the history to the window's front: the bytes it
    // gave the sink, after that history, stay where they are. Decoding goes
    // on in the next window, from the same history.
    uint8_t* next = windows.take(windows.context, flushed.bytes, flushed.size);
    flushed = {nullptr, 0};
    if (next == nullptr) {
      output.failed = true;
      break;
    }
    std::memcpy(next, output.window, kHistory);
    output.window = next;
  }
  if (!output.failed) {
    if (sszl) {
      EndSszlStream(&sszl_stream);
    } else {
      EndWp16Stream(&wp16_stream);
    }
    output.sink = &windows.rest;
    FinishStreamOutput(&output);
  }
  // Every stored byte is read, as when the member is decoded to its end: an
  // archive that cannot be read fails the same way however far decoding came.
  if (!ReadInputToEnd(&bytes->input)) return DataResult::kReadFailed;
  return output.failed ? DataResult::kWriteFailed : DataResult::kComplete;
}
