// Decodes a coded stream as its bytes are written, for checking a stream
// that was put together rather than coded in one run (codec/segment_join.h):
// the bytes after the header are handed over in pieces of any size, and
// the decoded bytes are hashed in parts of a fixed size, to be compared
// with the hashes of the input's parts, taken while the input was in
// memory. Holds a 64 KiB input buffer and a 1 MiB window, whatever the
// stream's size.
#ifndef KOBREX_CODEC_STREAM_CHECK_H_
#define KOBREX_CODEC_STREAM_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/segment_join.h"

struct StreamCheck;

// Starts checking a stream of `codec` that declares `size` decoded bytes,
// hashing them in parts of `part` bytes (the last one perhaps shorter).
// Null when its buffers cannot be had.
StreamCheck* MakeStreamCheck(JoinedCodec codec, uint32_t size, uint32_t part);
void FreeStreamCheck(StreamCheck* check);

// The stream's next coded bytes, after its header.
void AddToStreamCheck(StreamCheck* check, const uint8_t* bytes, size_t size);

// After the last coded byte: decodes the rest, as a reader of the whole
// stream would, and gives the hash (codec/content_hash.h) of each part of
// the decoded bytes. False when the stream decodes to fewer than `size`
// bytes, or leaves coded bytes it never used: neither a joined stream
// would do.
bool EndStreamCheck(StreamCheck* check, std::vector<uint64_t>* part_hashes);

#endif  // KOBREX_CODEC_STREAM_CHECK_H_
