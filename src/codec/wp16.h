// The Wp16 decoder: an LZ77 coder over 16-bit units with 32-bit control
// words. A stream is an 8-byte Wp16Header, then its tokens:
//
//   +0  magic          "Wp16" (0x36317057 as a little-endian word)
//   +4  expanded_size  bytes the stream decodes to; sets the unit budget
//   +8  token stream   a control word, then the tokens its 32 flags
//                      describe (bit 0 first; 1 = a literal unit, 0 = a
//                      match), then the next control word, and so on, to
//                      the end of the stored bytes
//
// A literal token is one unit, copied as it stands. A match token is a
// 16-bit value t: (t & 31) + 2 units (2 to 33) copied from t >> 5 units back
// (0 to 2047); units before the start of the output read as zero. Matches
// are shortened to the budget of units left, which starts at half of
// expanded_size rounded up.
#ifndef KOBREX_CODEC_WP16_H_
#define KOBREX_CODEC_WP16_H_

#include <cstddef>
#include <cstdint>

#include "codec/stream.h"

constexpr uint32_t kWp16Magic = 0x36317057;
constexpr uint32_t kWp16HeaderSize = 8;

// True when `stored` (`stored_size` bytes) begins with the Wp16 magic.
bool IsWp16Stream(const uint8_t* stored, uint32_t stored_size);

// Decodes the Wp16 stream in `stored` (`stored_size` bytes, followed by
// kBufferSlack bytes the caller need not set) into `decoded`, the caller's
// buffer of `unpacked_size` + kBufferSlack bytes, `unpacked_size` being
// below 2^31. Returns true when the stored bytes begin with the magic, the
// first `unpacked_size` bytes of `decoded` then holding the member; false,
// with `decoded` untouched, when they do not (fewer than 4 bytes included).
//
// Stored bytes at or past `stored_size` read as zero; the same input always
// gives the same output.
bool DecodeWp16(const uint8_t* stored, uint32_t stored_size, uint8_t* decoded,
               uint32_t unpacked_size);

// How far DecodeWp16 reaches past its buffers, at most, within their
// kBufferSlack: it reads nothing past the `stored_size` stored bytes, and
// writes up to kWp16OutputReach bytes past unpacked_size (a step may start
// at unpacked_size, and a match of 33 units writes 66 bytes).
constexpr uint32_t kWp16InputReach = 0;
constexpr uint32_t kWp16OutputReach = 66;

// Where decoding stopped, as the format's step-by-step rule leaves it: the
// byte offsets in_pos and out_pos. The differential tests hold the decoder
// to them.
struct Wp16Stop {
  uint64_t in_pos;
  uint32_t out_pos;
};

// DecodeWp16, also telling where it stopped (both 0 when there was no
// magic).
bool DecodeWp16Stopping(const uint8_t* stored, uint32_t stored_size, uint8_t* decoded,
                       uint32_t unpacked_size, Wp16Stop* stop);

// A Wp16 decoding in progress, between two steps: the byte offsets in_pos
// and out_pos, the unit budget, and the control word's flags not used yet.
struct Wp16Decoder {
  uint32_t stored_size;
  uint32_t unpacked_size;
  uint32_t units_left;
  uint32_t control_word;
  uint32_t flags_left;
  uint64_t in_pos;
  uint32_t out_pos;
};

// Starts decoding the stream whose first bytes (min(stored_size, 8) of
// them at least) are at `stored`, to `unpacked_size` bytes.
void BeginWp16Decoder(const uint8_t* stored, uint32_t stored_size, uint32_t unpacked_size,
                      Wp16Decoder* decoder);

// Decodes whole control words and steps while the limit test passes, while
// their stored bytes are at hand, and while their output starts at window
// index *pos <= limit (the window holds limit + kBufferSlack bytes; the 4094
// bytes before *pos are the latest output, zeros before the first unit).
// `in` holds the stored bytes from offset `in_start` to `in_end`; when
// `in_end` is stored_size, everything past it reads as zero. Advances the
// decoder and *pos; true when the limit test has failed, that is when
// decoding is over.
bool DecodeWp16Steps(Wp16Decoder* decoder, const uint8_t* in, uint64_t in_start, uint64_t in_end,
                     uint8_t* window, size_t* pos, size_t limit);

// Decodes a Wp16 member from `input`, whose buffer holds its first bytes
// from offset 0 (at least the magic, and the 8-byte header or all the
// stored bytes when fewer), to `output` (begun with the member's
// unpacked_size, below 2^31), reading the rest of the stored bytes in
// chunks. Writes exactly unpacked_size bytes, the same as DecodeWp16's, and
// reads every stored byte.
StreamResult StreamWp16(StreamInput* input, StreamOutput* output);

// The same decoding, driven a piece at a time (StreamWp16 is these steps
// run to the end), as SszlStreamState.
struct Wp16StreamState {
  Wp16Decoder decoder;
  StreamInput* input;
  StreamOutput* output;
};
void BeginWp16Stream(StreamInput* input, StreamOutput* output, Wp16StreamState* stream);
StreamStep StepWp16Stream(Wp16StreamState* stream);
void EndWp16Stream(Wp16StreamState* stream);

#endif  // KOBREX_CODEC_WP16_H_
