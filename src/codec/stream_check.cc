#include "codec/stream_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/buffers.h"
#include "codec/content_hash.h"
#include "codec/sszl.h"
#include "codec/stream.h"
#include "codec/wp16.h"
#include "common/byte_order.h"

namespace {

constexpr size_t kInputCapacity = 64u << 10;
constexpr size_t kWindowCapacity = 1u << 20;

// Until the stream ends its coded size is not known: the decoders are told
// the largest one, and decode only the groups or steps whose bytes are all
// at hand, so they stop where they would with the true size.
constexpr uint32_t kSizeNotKnown = UINT32_MAX;

}  // namespace

struct StreamCheck {
  JoinedCodec codec;
  uint32_t size;
  uint32_t part;
  SszlDecoder sszl;
  Wp16Decoder wp16;
  // The coded bytes at hand, from offset `start` to `end` of the stream:
  // for SSZL counted from the end of its header, for Wp16 from its start,
  // as each decoder counts.
  uint8_t* input;
  uint64_t start;
  uint64_t end;
  // Decoded bytes: the next goes to window[pos], the kHistory bytes before
  // window[kHistory] are the latest ones hashed (zeros before the first).
  uint8_t* window;
  size_t pos;
  uint64_t hashed;  // decoded bytes hashed, at most `size`
  ContentHash current;
  std::vector<uint64_t> hashes;
  // Decoding ended before the stream did (a stream that makes its size
  // early): the decoder's input index lies behind `start`, and it is not
  // run again; the bytes after are only counted.
  bool over = false;
};

namespace {

uint64_t InputIndex(const StreamCheck& check) {
  return check.codec == JoinedCodec::kSszl ? check.sszl.input_index : check.wp16.in_pos;
}

// Hashes the decoded bytes in the window below `size`, part by part, and
// slides the window back to its history.
void HashWindow(StreamCheck* check) {
  const uint8_t* bytes = check->window + kHistory;
  uint64_t left = std::min<uint64_t>(check->pos - kHistory, check->size - check->hashed);
  while (left > 0) {
    uint64_t in_part = check->part - check->hashed % check->part;
    size_t take = static_cast<size_t>(std::min(left, in_part));
    AddToHash(&check->current, bytes, take);
    bytes += take;
    left -= take;
    check->hashed += take;
    if (check->hashed % check->part == 0 || check->hashed == check->size) {
      check->hashes.push_back(HashValue(check->current));
      check->current = ContentHash();
    }
  }
  std::memmove(check->window, check->window + check->pos - kHistory, kHistory);
  check->pos = kHistory;
}

// Decodes what the bytes at hand allow; true when decoding is over.
bool Decode(StreamCheck* check, bool final) {
  for (;;) {
    bool over;
    if (check->codec == JoinedCodec::kSszl) {
      over = DecodeSszlGroups(&check->sszl, check->input, check->start, check->end, final,
                              check->window, &check->pos, kHistory + kWindowCapacity - 1);
    } else {
      over = DecodeWp16Steps(&check->wp16, check->input, check->start, check->end, check->window,
                             &check->pos, kHistory + kWindowCapacity - 1);
    }
    bool full = check->pos > kHistory + kWindowCapacity - 1;
    if (full) HashWindow(check);
    if (over) return true;
    if (!full) return false;  // the bytes at hand are used up
  }
}

}  // namespace

StreamCheck* MakeStreamCheck(JoinedCodec codec, uint32_t size, uint32_t part) {
  StreamCheck* check = new (std::nothrow) StreamCheck();
  if (check == nullptr) return nullptr;
  check->codec = codec;
  check->size = size;
  check->part = part == 0 ? 1 : part;
  check->input = static_cast<uint8_t*>(std::malloc(kInputCapacity + kBufferSlack));
  check->window = static_cast<uint8_t*>(std::calloc(kHistory + kWindowCapacity + kBufferSlack, 1));
  if (check->input == nullptr || check->window == nullptr) {
    FreeStreamCheck(check);
    return nullptr;
  }
  check->pos = kHistory;
  if (codec == JoinedCodec::kSszl) {
    uint8_t header[kSszlHeaderSize] = {};
    StoreLe32(header, kSszlMagic);
    StoreLe32(header + 8, kSizeNotKnown);
    StoreLe32(header + 12, size);
    BeginSszlDecoder(header, &check->sszl);
  } else {
    uint8_t header[kWp16HeaderSize];
    StoreLe32(header, kWp16Magic);
    StoreLe32(header + 4, size);
    BeginWp16Decoder(header, kSizeNotKnown, size, &check->wp16);
    check->start = check->end = kWp16HeaderSize;
  }
  return check;
}

void FreeStreamCheck(StreamCheck* check) {
  if (check == nullptr) return;
  std::free(check->input);
  std::free(check->window);
  delete check;
}

void AddToStreamCheck(StreamCheck* check, const uint8_t* bytes, size_t size) {
  if (check->over) {
    check->start = check->end += size;
    return;
  }
  while (size > 0) {
    size_t held = static_cast<size_t>(check->end - check->start);
    size_t take = std::min(size, kInputCapacity - held);
    std::memcpy(check->input + held, bytes, take);
    check->end += take;
    bytes += take;
    size -= take;
    if (check->end - check->start < kInputCapacity) continue;
    if (Decode(check, false)) {
      // Decoding ended before the stream did: EndStreamCheck tells.
      check->over = true;
      check->start = check->end += size;
      return;
    }
    // Keep the bytes of the group or step not complete yet.
    uint64_t keep = std::min(InputIndex(*check), check->end);
    std::memmove(check->input, check->input + (keep - check->start),
                 static_cast<size_t>(check->end - keep));
    check->start = keep;
  }
}

bool EndStreamCheck(StreamCheck* check, std::vector<uint64_t>* part_hashes) {
  uint64_t stored = check->end;
  uint32_t known = static_cast<uint32_t>(std::min<uint64_t>(stored, UINT32_MAX));
  if (check->codec == JoinedCodec::kSszl) {
    check->sszl.packed_size = known;
  } else {
    check->wp16.stored_size = known;
  }
  bool over = check->over || Decode(check, true);
  HashWindow(check);
  // As the extraction's readers judge a stream: what it produced, and
  // whether coded bytes were left over.
  bool whole;
  if (check->codec == JoinedCodec::kSszl) {
    whole = check->sszl.output_index >= check->size && check->sszl.input_index >= stored;
  } else {
    uint64_t whole_units = (uint64_t{check->size} + 1) & ~uint64_t{1};
    const Wp16Decoder& wp16 = check->wp16;
    // A Wp16 reader stops at its budget and ignores what stored bytes are
    // left; a joined stream has none left.
    whole = wp16.out_pos >= check->size && wp16.out_pos <= whole_units && wp16.units_left == 0 &&
            wp16.in_pos >= stored;
  }
  *part_hashes = std::move(check->hashes);
  return over && whole && stored <= UINT32_MAX;
}
