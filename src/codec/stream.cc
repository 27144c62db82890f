/*
 * Allocates the fixed buffers a streaming decoder reuses and moves bytes through them.
 * ReadMoreInput slides the unconsumed tail of the input buffer to its front and refills it from
 * the ByteSource. FlushStreamOutput hands the window's new bytes to the ByteSink, then slides the
 * last kHistory bytes back to the front. BeginStreamOutput must run first, since it zeroes that
 * history. FinishStreamOutput pads a member with zeros to its declared size.
 */
#include "codec/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/buffers.h"

bool AllocateStreamBuffers(size_t input_capacity, size_t window_capacity, StreamBuffers* buffers) {
  buffers->input = static_cast<uint8_t*>(std::malloc(input_capacity + kBufferSlack));
  buffers->window = static_cast<uint8_t*>(std::malloc(kHistory + window_capacity + kBufferSlack));
  buffers->input_capacity = input_capacity;
  buffers->window_capacity = window_capacity;
  // Both allocations are tried before the test; FreeStreamBuffers then releases whichever
  // succeeded, as std::free ignores null.
  if (buffers->input == nullptr || buffers->window == nullptr) {
    FreeStreamBuffers(buffers);
    return false;
  }
  return true;
}

void FreeStreamBuffers(StreamBuffers* buffers) {
  std::free(buffers->input);
  std::free(buffers->window);
  buffers->input = nullptr;
  buffers->window = nullptr;
}

StreamInput BeginStreamInput(const ByteSource* source, const StreamBuffers& buffers,
                             uint64_t size) {
  return {source, buffers.input, buffers.input_capacity, size, 0, 0};
}

bool ReadMoreInput(StreamInput* input, uint64_t keep, uint64_t want) {
  size_t kept = static_cast<size_t>(input->end - keep);
  if (keep != input->start) {
    std::memmove(input->buffer, input->buffer + (keep - input->start), kept);
    input->start = keep;
  }
  // For example, want 65536, capacity 65536, size 100 and keep 40 give a goal of 60, the last
  // stored bytes.
  uint64_t goal = std::min<uint64_t>(std::min<uint64_t>(want, input->capacity), input->size - keep);
  while (kept < goal) {
    // No more than wanted: a caller that wants the buffer full asks for
    // all of it.
    size_t most = static_cast<size_t>(goal - kept);
    size_t got = input->source->read(input->source->context, input->buffer + kept, most);
    // A source claiming more than it was asked for counts as a failure too.
    if (got == 0 || got > most) return false;
    kept += got;
    input->end += got;
  }
  return true;
}

bool ReadInputToEnd(StreamInput* input) {
  while (input->end < input->size) {
    if (!ReadMoreInput(input, input->end, input->capacity)) return false;
  }
  return true;
}

StreamOutput BeginStreamOutput(const ByteSink* sink, const StreamBuffers& buffers, uint64_t size) {
  // Before the first byte, the history is zeros.
  std::memset(buffers.window, 0, kHistory);
  // A step may start at pos up to limit and overrun into the kBufferSlack bytes after it.
  return {sink, buffers.window, kHistory + buffers.window_capacity - 1, kHistory, size, 0, false,
          0,    false};
}

void FlushStreamOutput(StreamOutput* output) {
  size_t produced = output->pos - kHistory;
  // Bytes past `size` are dropped: with size 10, written 8 and 5 produced, only 2 go out.
  size_t due = static_cast<size_t>(std::min<uint64_t>(produced, output->size - output->written));
  if (due != 0 && !output->failed &&
      !output->sink->write(output->sink->context, output->window + kHistory, due)) {
    output->failed = true;
  }
  // written advances even after a failure, so FinishStreamOutput's loop still ends.
  output->written += due;
  std::memmove(output->window, output->window + output->pos - kHistory, kHistory);
  output->pos = kHistory;
}

void FinishStreamOutput(StreamOutput* output) {
  FlushStreamOutput(output);
  if (output->written >= output->size || output->failed) return;
  size_t capacity =
      static_cast<size_t>(std::min<uint64_t>(output->limit + 1, output->size - output->written));
  // The window's start is reused as a block of zeros of at most limit + 1 bytes, overwriting the
  // history.
  std::memset(output->window, 0, capacity);
  while (output->written < output->size && !output->failed) {
    size_t due = static_cast<size_t>(std::min<uint64_t>(capacity, output->size - output->written));
    if (!output->sink->write(output->sink->context, output->window, due)) output->failed = true;
    output->written += due;
  }
}
