// The SSZL decoder: LZSS with a 4096-byte history ring.
//
// An SSZL stream is a 16-byte SszlHeader followed by coded data:
//
//   +0  magic          "SSZL" (0x4C5A5353 as a little-endian word)
//   +4  reserved       never read
//   +8  packed_size    bytes of coded data after the header
//   +12 unpacked_size  bytes of decoded output
//   +16 coded data     groups: a flag byte, then eight items, least
//                      significant flag bit first; 1 = a literal byte,
//                      0 = a match of two bytes b0 b1: ring position
//                      b0 | (b1 >> 4) << 8, length (b1 & 15) + 3
//
// The ring starts as 4096 zero bytes; output byte i goes to ring slot
// i mod 4096, and a match copies its k-th byte from slot
// (position + 18 + k) mod 4096.
#ifndef KOBREX_CODEC_SSZL_H_
#define KOBREX_CODEC_SSZL_H_

#include <cstddef>
#include <cstdint>

#include "codec/stream.h"

constexpr uint32_t kSszlMagic = 0x4C5A5353;
constexpr uint32_t kSszlHeaderSize = 16;

// The decoded size that `stored` declares when it is an SSZL stream; 0 when
// it is none (fewer than 16 bytes, or no magic) or declares no output.
uint32_t SszlDeclaredSize(const uint8_t* stored, uint32_t stored_size);

// Decodes the SSZL stream in `stored` (`stored_size` bytes, followed by
// kBufferSlack bytes the caller need not set) into a buffer of
// unpacked_size + kBufferSlack bytes that it allocates with malloc and hands
// over through `decoded`; the caller frees it. Returns unpacked_size, or 0
// with `decoded` null when the bytes are no stream, declare no output, or
// the buffer cannot be had (SszlDeclaredSize tells these apart).
//
// Every coded byte at or past `stored_size` reads as zero, and output bytes
// the coded data never produced are zero: the same input always gives the
// same output, and nothing outside the caller's buffer is read.
uint32_t DecodeSszl(const uint8_t* stored, uint32_t stored_size, uint8_t** decoded);

// Where decoding stopped: the input index (counted from the end of the
// header) and the output index, as the format's step-by-step rule leaves
// them. The differential tests hold the decoder to them.
struct SszlStop {
  uint64_t input_index;
  uint32_t output_index;
};

// How far DecodeSszlCoded reaches past its buffers, at most, within their
// kBufferSlack: it reads up to kSszlInputReach bytes past the `stored_size`
// stored bytes (a fast group's last 8-byte block of literals may start at
// its 17th byte, the 24th past the group's start being the last stored
// one), and writes up to kSszlOutputReach bytes past unpacked_size (a group
// may start at unpacked_size; eight matches of 18 bytes take it to 144, and
// the block of its empty last run of literals writes 8 more).
constexpr uint32_t kSszlInputReach = 1;
constexpr uint32_t kSszlOutputReach = 152;

// The decoding loop of DecodeSszl on its own: `stored` is an SSZL stream of
// at least 16 bytes declaring a nonzero unpacked_size, `out` a buffer of
// unpacked_size + kBufferSlack bytes.
SszlStop DecodeSszlCoded(const uint8_t* stored, uint32_t stored_size, uint8_t* out);

// An SSZL decoding in progress, between two groups: the input index j (from
// the end of the header) and the output index i.
struct SszlDecoder {
  uint32_t packed_size;
  uint32_t unpacked_size;
  uint64_t input_index;
  uint32_t output_index;
};

// Starts decoding the stream whose 16-byte header is at `header`.
void BeginSszlDecoder(const uint8_t* header, SszlDecoder* decoder);

// Decodes groups while the group test passes, while the group's coded bytes
// are all at hand, and while its output starts at window index *pos <= limit
// (the window holds limit + kBufferSlack bytes; the 4096 bytes before *pos
// are the latest output, zeros before output byte 0). `coded` holds the
// coded bytes from input index `coded_start` to `coded_end`; when
// `coded_final`, `coded_end` is the end of the stored bytes and everything
// past it reads as zero. Advances the decoder and *pos; true when the group
// test has failed, that is when decoding is over.
bool DecodeSszlGroups(SszlDecoder* decoder, const uint8_t* coded, uint64_t coded_start,
                      uint64_t coded_end, bool coded_final, uint8_t* window, size_t* pos,
                      size_t limit);

// Decodes an SSZL member from `input`, whose buffer holds its first bytes
// from offset 0, at least its 16-byte header, declaring a nonzero
// unpacked_size, to `output` (begun with that size), reading the rest of the
// stored bytes in chunks. Writes exactly unpacked_size bytes, the same as
// DecodeSszl's, and reads every stored byte.
StreamResult StreamSszl(StreamInput* input, StreamOutput* output);

// The same decoding, driven a piece at a time (StreamSszl is these steps
// run to the end): for a reader that hands the member out in the sizes its
// caller asks for, and for one that resumes from a point it kept.
struct SszlStreamState {
  SszlDecoder decoder;
  StreamInput* input;
  StreamOutput* output;
};
void BeginSszlStream(StreamInput* input, StreamOutput* output, SszlStreamState* stream);
// Decodes until the window is flushed once, or the coded data ends.
StreamStep StepSszlStream(SszlStreamState* stream);
// After kEnded: tells the output what the coded data produced, and whether
// it held more (output->produced, output->coded_left).
void EndSszlStream(SszlStreamState* stream);

#endif  // KOBREX_CODEC_SSZL_H_
