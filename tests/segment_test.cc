// A member coded in segments, each with the bytes before it as history, and
// joined into one stream: both decoders, and the plain reference decoders,
// give back the member exactly, wherever the segments end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/buffers.h"
#include "codec/content_hash.h"
#include "codec/encode_stream.h"
#include "codec/memory_stream.h"
#include "codec/segment_join.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/stream_check.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "common/byte_order.h"
#include "pack/pack.h"
#include "platform/files.h"
#include "reference_decoders.h"
#include "test_support.h"

namespace {

bool AppendString(void* context, const uint8_t* bytes, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

// The stream of `input` coded in segments of `segment` bytes, header
// included, as kobrex-pack writes a large member.
std::string CodeInSegments(bool sszl, const std::string& input, uint32_t segment, int level) {
  uint32_t size = static_cast<uint32_t>(input.size());
  std::string stream(sszl ? kSszlHeaderSize : kWp16HeaderSize, '\0');
  SegmentJoin join;
  MakeSegmentJoin(&join, sszl ? JoinedCodec::kSszl : JoinedCodec::kWp16);
  EncodeOutput out = {AppendString, &stream};
  SszlEncoder* sszl_encoder = sszl ? MakeSszlEncoder(level) : nullptr;
  Wp16Encoder* wp16_encoder = sszl ? nullptr : MakeWp16Encoder(level);
  for (uint64_t offset = 0; offset < size; offset += segment) {
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(segment, size - offset));
    uint32_t history = static_cast<uint32_t>(std::min<uint64_t>(offset, kSegmentHistory));
    const uint8_t* from = reinterpret_cast<const uint8_t*>(input.data()) + offset - history;
    MemoryReader reader = {from, history + length};
    std::vector<uint8_t> coded(SszlEncodeBound(length) + Wp16EncodeBound(length));
    MemoryWriter writer = {coded.data(), coded.size(), 0};
    SegmentCode code = {0, 0};
    EncodeStatus status =
        sszl ? EncodeSszlSegment(sszl_encoder, MemoryInput(&reader), history, length, offset,
                                 MemoryOutput(&writer), true, &code)
             : EncodeWp16Segment(wp16_encoder, MemoryInput(&reader), history, length,
                                 MemoryOutput(&writer), true, &code);
    EXPECT_EQ(status, EncodeStatus::kOk) << "segment at " << offset;
    EXPECT_EQ(code.bytes, writer.at);
    EXPECT_TRUE(JoinSegment(&join, coded.data(), code, out));
  }
  EXPECT_TRUE(FinishSegmentJoin(&join, out));
  EXPECT_EQ(join.written + (sszl ? kSszlHeaderSize : kWp16HeaderSize), stream.size());
  uint8_t* header = reinterpret_cast<uint8_t*>(&stream[0]);
  if (sszl) {
    SszlHeader(header, stream.size(), size);
  } else {
    StoreLe32(header, kWp16Magic);
    StoreLe32(header + 4, size);
  }
  FreeSszlEncoder(sszl_encoder);
  FreeWp16Encoder(wp16_encoder);
  return stream;
}

// What each decoder, fast and reference, makes of `stream`; empty strings
// where one of them failed.
std::vector<std::string> DecodeAll(bool sszl, const std::string& stream, uint32_t size) {
  std::vector<uint8_t> stored(stream.size() + kBufferSlack, 0x5A);
  std::memcpy(stored.data(), stream.data(), stream.size());
  uint32_t stored_size = static_cast<uint32_t>(stream.size());
  std::vector<std::string> results;
  for (bool reference : {false, true}) {
    if (sszl) {
      uint8_t* out = nullptr;
      uint32_t got = reference ? ReferenceDecodeSszl(stored.data(), stored_size, &out)
                               : DecodeSszl(stored.data(), stored_size, &out);
      results.push_back(out != nullptr && got == size ? std::string(reinterpret_cast<char*>(out), got)
                                                      : "");
      std::free(out);
    } else {
      std::vector<uint8_t> out(uint64_t{size} + kBufferSlack, 0xA5);
      bool ok = reference ? ReferenceDecodeWp16(stored.data(), stored_size, out.data(), size)
                          : DecodeWp16(stored.data(), stored_size, out.data(), size) == 1;
      results.push_back(ok ? std::string(reinterpret_cast<char*>(out.data()), size) : "");
    }
  }
  return results;
}

std::string Text() {
  std::string missing;
  std::string text = SourceText({"src/codec/sszl_encoder.cc", "src/pack/create.cc", "README.md"},
                                &missing);
  if (!missing.empty()) ADD_FAILURE() << "no such source file: " << missing;
  return text;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return noise;
}

struct SegmentCase {
  const char* name;
  std::string input;
  uint32_t segment;
};

// Segments of 8 KiB, so that many boundaries come in small inputs; what
// stands at each boundary is the point of each case.
std::vector<SegmentCase> Cases() {
  std::string text = Text();
  const uint32_t kSegment = 8192;
  std::string noise = Noise(3 * kSegment, 11);
  // A stretch of noise repeated so that its copy starts before a boundary
  // and ends after it: a match at the boundary reaches back into the
  // history, and matches run into the next segment.
  std::string repeat = noise.substr(0, kSegment - 1000) + noise.substr(0, 3000) + noise.substr(5000);
  // A copy at exactly the farthest distance SSZL reaches (4096), across a
  // boundary.
  std::string farthest = noise.substr(0, kSegment - 2048) + noise.substr(kSegment - 6144, 4096) +
                         noise.substr(0, 5000);
  std::vector<SegmentCase> cases = {
      {"one segment exactly", text.substr(0, kSegment), kSegment},
      {"one segment and a byte", text.substr(0, kSegment + 1), kSegment},
      {"one segment and two bytes", text.substr(0, kSegment + 2), kSegment},
      {"text, many segments", text.substr(0, 20 * kSegment + 333), kSegment},
      {"a copy across a boundary", repeat, kSegment},
      {"a copy at the farthest distance", farthest, kSegment},
      {"zeros longer than a segment", std::string(3 * kSegment + 5, '\0'), kSegment},
      {"one byte longer than a segment", std::string(2 * kSegment + 77, 'a'), kSegment},
      {"zeros from the middle of a segment",
       text.substr(0, kSegment / 2) + std::string(2 * kSegment, '\0') + text.substr(0, 100),
       kSegment},
      {"noise", noise, kSegment},
      {"odd segments", text.substr(0, 9 * 4099 + 3), 4099},
      {"segments shorter than the history", text.substr(0, 40000), 1000},
  };
  return cases;
}

TEST(SegmentTest, JoinedSegmentsDecodeToTheInputInEveryDecoder) {
  for (const SegmentCase& c : Cases()) {
    uint32_t size = static_cast<uint32_t>(c.input.size());
    for (bool sszl : {true, false}) {
      // Wp16 segments but the last are whole units.
      if (!sszl && c.segment % 2 != 0) continue;
      for (int level : {1, 5, 9}) {
        std::string label = std::string(c.name) + (sszl ? " sszl" : " wp16") + " level " +
                            std::to_string(level);
        std::string stream = CodeInSegments(sszl, c.input, c.segment, level);
        std::vector<std::string> decoded = DecodeAll(sszl, stream, size);
        EXPECT_TRUE(decoded[0] == c.input) << label << " fast";
        EXPECT_TRUE(decoded[1] == c.input) << label << " reference";
      }
    }
  }
}

// The history is what the segment's matches reach back into: a segment
// that repeats the 4096 bytes before it codes as matches, and the whole
// costs next to nothing more than one stream.
TEST(SegmentTest, ASegmentUsesTheBytesBeforeItAsHistory) {
  const uint32_t kSegment = 16384;
  std::string block = Noise(kSegmentHistory, 5);
  std::string input;
  while (input.size() < 4 * kSegment) input += block;
  for (bool sszl : {true, false}) {
    std::string stream = CodeInSegments(sszl, input, kSegment, 9);
    std::vector<uint8_t> whole(sszl ? SszlEncodeBound(input.size()) : Wp16EncodeBound(input.size()));
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
    uint32_t size = static_cast<uint32_t>(input.size());
    uint64_t whole_size = sszl ? EncodeSszl(data, size, whole.data(), 9)
                               : EncodeWp16(data, size, whole.data(), 9);
    // Noise: only the first block costs literals, every later one is
    // matches, in a segment of its own or not; without its history each
    // segment's first block would cost as much as the first again.
    EXPECT_LE(stream.size(), whole_size + 64) << (sszl ? "sszl" : "wp16");
    std::vector<std::string> decoded = DecodeAll(sszl, stream, size);
    EXPECT_TRUE(decoded[0] == input) << (sszl ? "sszl" : "wp16");
  }
}

// Segments of the size kobrex-pack uses: text coded in segments grows by
// less than 0.1% against one stream.
TEST(SegmentTest, SegmentsCostLessThanATenthOfAPercent) {
  std::string text = Text();
  std::string input;
  for (unsigned k = 0; input.size() < (3u << 20) + 4321; ++k) {
    input += text.substr(k * 977 % (text.size() / 2));
  }
  uint32_t size = static_cast<uint32_t>(input.size());
  const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
  for (bool sszl : {true, false}) {
    std::string stream = CodeInSegments(sszl, input, 1u << 20, 9);
    std::vector<uint8_t> whole(sszl ? SszlEncodeBound(size) : Wp16EncodeBound(size));
    uint64_t whole_size = sszl ? EncodeSszl(data, size, whole.data(), 9)
                               : EncodeWp16(data, size, whole.data(), 9);
    EXPECT_LE(stream.size(), whole_size + whole_size / 1000) << (sszl ? "sszl" : "wp16");
    std::vector<std::string> decoded = DecodeAll(sszl, stream, size);
    EXPECT_TRUE(decoded[0] == input) << (sszl ? "sszl" : "wp16");
  }
}

// A segment's bytes that do not hold the items its coding told are refused,
// never joined in part unnoticed.
TEST(SegmentTest, TheJoinRefusesBytesThatDoNotHoldTheItemsTold) {
  std::string text = Text().substr(0, 5000);
  for (bool sszl : {true, false}) {
    SszlEncoder* sszl_encoder = sszl ? MakeSszlEncoder(9) : nullptr;
    Wp16Encoder* wp16_encoder = sszl ? nullptr : MakeWp16Encoder(9);
    MemoryReader reader = {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    std::vector<uint8_t> coded(Wp16EncodeBound(text.size()));
    MemoryWriter writer = {coded.data(), coded.size(), 0};
    SegmentCode code = {0, 0};
    uint32_t size = static_cast<uint32_t>(text.size());
    ASSERT_EQ(sszl ? EncodeSszlSegment(sszl_encoder, MemoryInput(&reader), 0, size, 0,
                                       MemoryOutput(&writer), true, &code)
                   : EncodeWp16Segment(wp16_encoder, MemoryInput(&reader), 0, size,
                                       MemoryOutput(&writer), true, &code),
              EncodeStatus::kOk);
    std::string sink;
    EncodeOutput out = {AppendString, &sink};
    const SegmentCode wrong[] = {{code.bytes - 1, code.items},
                                 {code.bytes, code.items + 1},
                                 {code.bytes, code.items - 1}};
    for (const SegmentCode& bad : wrong) {
      SegmentJoin join;
      MakeSegmentJoin(&join, sszl ? JoinedCodec::kSszl : JoinedCodec::kWp16);
      EXPECT_FALSE(JoinSegment(&join, coded.data(), bad, out)) << (sszl ? "sszl" : "wp16");
    }
    FreeSszlEncoder(sszl_encoder);
    FreeWp16Encoder(wp16_encoder);
  }
}

// --- The joined stream decoded again as it is written -------------------------------

// The hashes of `input`'s parts of `part` bytes, as a stream check gives
// them for a stream that decodes to `input`.
std::vector<uint64_t> PartHashes(const std::string& input, uint32_t part) {
  std::vector<uint64_t> hashes;
  for (size_t at = 0; at < input.size(); at += part) {
    size_t take = std::min<size_t>(part, input.size() - at);
    hashes.push_back(HashOf(reinterpret_cast<const uint8_t*>(input.data()) + at, take));
  }
  return hashes;
}

// Runs a stream check over `stream` (header included), handing its coded
// bytes over `piece` at a time; false when the check refused the stream.
bool CheckStream(bool sszl, const std::string& stream, uint32_t size, uint32_t part, size_t piece,
                 std::vector<uint64_t>* hashes) {
  StreamCheck* check = MakeStreamCheck(sszl ? JoinedCodec::kSszl : JoinedCodec::kWp16, size, part);
  EXPECT_NE(check, nullptr);
  if (check == nullptr) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  for (size_t at = sszl ? kSszlHeaderSize : kWp16HeaderSize; at < stream.size(); at += piece) {
    AddToStreamCheck(check, bytes + at, std::min(piece, stream.size() - at));
  }
  bool whole = EndStreamCheck(check, hashes);
  FreeStreamCheck(check);
  return whole;
}

TEST(StreamCheckTest, HashesWhatTheJoinedStreamDecodesToHoweverItsBytesArrive) {
  for (const SegmentCase& c : Cases()) {
    uint32_t size = static_cast<uint32_t>(c.input.size());
    std::vector<uint64_t> expected = PartHashes(c.input, c.segment);
    for (bool sszl : {true, false}) {
      if (!sszl && c.segment % 2 != 0) continue;
      std::string stream = CodeInSegments(sszl, c.input, c.segment, 9);
      // Byte by byte; pieces that end inside groups; pieces larger than the
      // check's input buffer (64 KiB).
      for (size_t piece : {size_t{1}, size_t{13}, size_t{4096}, size_t{100000}}) {
        std::string label = std::string(c.name) + (sszl ? " sszl" : " wp16") + " in pieces of " +
                            std::to_string(piece);
        std::vector<uint64_t> hashes;
        EXPECT_TRUE(CheckStream(sszl, stream, size, c.segment, piece, &hashes)) << label;
        EXPECT_EQ(hashes, expected) << label;
      }
    }
  }
}

// A stream the check passes decodes to the input in the reference decoder:
// every bit flipped at spread positions of the coded bytes, and streams cut
// short or with their items twice.
TEST(StreamCheckTest, PassesNoStreamThatDecodesToOtherBytes) {
  std::string input = Text().substr(0, 6 * 8192 + 77);
  uint32_t size = static_cast<uint32_t>(input.size());
  const uint32_t kPart = 8192;
  std::vector<uint64_t> expected = PartHashes(input, kPart);
  for (bool sszl : {true, false}) {
    std::string stream = CodeInSegments(sszl, input, kPart, 9);
    size_t header = sszl ? kSszlHeaderSize : kWp16HeaderSize;
    auto passes = [&](const std::string& changed) {
      std::vector<uint64_t> hashes;
      return CheckStream(sszl, changed, size, kPart, 4096, &hashes) && hashes == expected;
    };
    ASSERT_TRUE(passes(stream));
    size_t flips = 0;
    size_t caught = 0;
    for (size_t at = header; at < stream.size(); at += 37) {
      std::string changed = stream;
      changed[at] = static_cast<char>(changed[at] ^ (1 << (at % 8)));
      ++flips;
      if (!passes(changed)) {
        ++caught;
        continue;
      }
      EXPECT_TRUE(DecodeAll(sszl, changed, size)[1] == input)
          << (sszl ? "sszl" : "wp16") << ": passed a flip at " << at;
    }
    // Text flipped anywhere nearly always decodes to other bytes.
    EXPECT_GT(caught, flips * 9 / 10) << (sszl ? "sszl" : "wp16");
    std::string cut = stream.substr(0, header + (stream.size() - header) / 2);
    EXPECT_FALSE(passes(cut)) << (sszl ? "sszl" : "wp16") << ": half the items";
    std::string twice = stream + stream.substr(header);
    EXPECT_FALSE(passes(twice)) << (sszl ? "sszl" : "wp16") << ": the items twice";
  }
}

// A stream that makes its declared size before its last coded byte, then
// goes on for more than the check's input buffer holds: refused, with
// nothing read outside the check's buffers once decoding has ended (the
// sanitizer builds catch a read before the input buffer). Each ends with
// a group or control word complete, so that the next would start at once.
TEST(StreamCheckTest, RefusesAStreamThatGoesOnPastItsSize) {
  struct Case {
    const char* name;
    bool sszl;
    std::string unit;  // a group or control word and its items, all literals
    int units;
    uint32_t size;     // declared: less than the units make
  };
  const std::string sszl_group = std::string(1, '\xff') + "abcdefgh";
  std::string wp16_word(4, '\xff');
  for (int k = 0; k < 32; ++k) wp16_word += "ab";
  const Case cases[] = {
      {"sszl", true, sszl_group, 7000, 7000 * 8 - 1},
      {"wp16, odd size", false, wp16_word, 963, 963 * 64 - 1},
      {"wp16, even size", false, wp16_word, 963, 963 * 64 - 2},
  };
  for (const Case& c : cases) {
    for (size_t after : {size_t{100}, size_t{3} << 16}) {
      std::string header(c.sszl ? kSszlHeaderSize : kWp16HeaderSize, '\0');
      std::string stream = header;
      for (int k = 0; k < c.units; ++k) stream += c.unit;
      stream += std::string(after, '\x01');
      std::vector<uint64_t> hashes;
      EXPECT_FALSE(CheckStream(c.sszl, stream, c.size, 1u << 20, 4096, &hashes))
          << c.name << ", " << after << " bytes after";
    }
  }
}

// --- A member coded in segments, from a source that may change ----------------------

// Bytes read at chosen offsets from memory. After `change_after` reads,
// the byte at `changed_at` reads differently: a file written while it is
// packed. Reads from `fail_from` on fail with an error.
struct ChangingSource {
  std::string bytes;
  int reads = 0;
  int change_after = -1;
  uint64_t changed_at = 0;
  uint64_t fail_from = UINT64_MAX;
};

bool ReadChanging(void* context, uint64_t offset, uint8_t* into, size_t size, std::string* reason) {
  ChangingSource* source = static_cast<ChangingSource*>(context);
  if (offset + size > source->fail_from) {
    *reason = "Input/output error";
    return false;
  }
  if (offset + size > source->bytes.size()) return false;
  if (source->reads++ == source->change_after) {
    source->bytes[source->changed_at] = static_cast<char>(source->bytes[source->changed_at] ^ 0x20);
  }
  std::memcpy(into, source->bytes.data() + offset, size);
  return true;
}

struct CodedMember {
  EncodeStatus status;
  std::string stream;
  std::string read_reason;
};

CodedMember CodeFromSource(bool sszl, ChangingSource* source, int threads) {
  Coders coders;
  coders.level = 1;
  CodedMember member;
  uint64_t stream_size = 0;
  uint32_t size = static_cast<uint32_t>(source->bytes.size());
  member.status = CodeMemberInSegments(
      &coders, sszl ? ArchiveLayout::kArcv : ArchiveLayout::kCounted,
      SegmentSource{ReadChanging, source}, size, EncodeOutput{AppendString, &member.stream}, threads,
      true, &member.read_reason, &stream_size);
  FreeCoders(&coders);
  EXPECT_EQ(stream_size, member.stream.size());
  if (sszl && member.stream.size() >= kSszlHeaderSize) {
    SszlHeader(reinterpret_cast<uint8_t*>(&member.stream[0]), member.stream.size(), size);
  }
  return member;
}

std::string LargeText() {
  std::string text = Text();
  std::string input;
  for (unsigned k = 0; input.size() < 2 * kSegmentSize + 12345; ++k) {
    input += text.substr(k * 977 % (text.size() / 2));
  }
  return input.substr(0, 2 * kSegmentSize + 12345);
}

TEST(SegmentedMemberTest, DecodesToTheInputWhateverTheThreads) {
  std::string input = LargeText();
  for (bool sszl : {true, false}) {
    std::string first;
    for (int threads : {1, 2}) {
      ChangingSource source;
      source.bytes = input;
      CodedMember member = CodeFromSource(sszl, &source, threads);
      ASSERT_EQ(member.status, EncodeStatus::kOk) << (sszl ? "sszl" : "wp16");
      EXPECT_TRUE(DecodeAll(sszl, member.stream, static_cast<uint32_t>(input.size()))[1] == input);
      if (threads == 1) first = member.stream;
      EXPECT_TRUE(member.stream == first) << (sszl ? "sszl" : "wp16") << " threads " << threads;
    }
  }
}

// Each segment reads the 4096 bytes before it again as its history. When
// they changed since the segment before read them, the joined stream would
// decode to bytes the file never held: that is a file changed while it was
// packed, never a member stored wrong.
TEST(SegmentedMemberTest, AHistoryThatChangedSinceItsSegmentWasReadStopsTheMember) {
  std::string input = LargeText();
  struct Change {
    const char* name;
    uint64_t at;
    EncodeStatus status;
  };
  const Change changes[] = {
      {"the first segment's last byte, in the second's history", kSegmentSize - 1,
       EncodeStatus::kReadFailed},
      {"the first byte of that history", kSegmentSize - kSegmentHistory, EncodeStatus::kReadFailed},
      // Read once only: what the stream holds is what was read.
      {"a byte before that history", kSegmentSize - kSegmentHistory - 1, EncodeStatus::kOk},
  };
  for (bool sszl : {true, false}) {
    for (const Change& change : changes) {
      ChangingSource source;
      source.bytes = input;
      source.change_after = 1;  // after the first segment was read, before the second
      source.changed_at = change.at;
      CodedMember member = CodeFromSource(sszl, &source, 1);
      std::string label = std::string(sszl ? "sszl: " : "wp16: ") + change.name;
      EXPECT_EQ(member.status, change.status) << label;
      EXPECT_EQ(member.read_reason, "") << label;
      if (member.status == EncodeStatus::kOk) {
        EXPECT_TRUE(DecodeAll(sszl, member.stream, static_cast<uint32_t>(input.size()))[1] == input)
            << label;
      }
    }
  }
}

TEST(SegmentedMemberTest, AFailedReadKeepsItsReason) {
  ChangingSource source;
  source.bytes = LargeText();
  source.fail_from = 2 * kSegmentSize;
  for (int threads : {1, 2}) {
    source.reads = 0;
    CodedMember member = CodeFromSource(true, &source, threads);
    EXPECT_EQ(member.status, EncodeStatus::kReadFailed);
    EXPECT_EQ(member.read_reason, "Input/output error");
  }
}

// Create codes members up to kWholeMemberLimit whole, from memory, but in
// their turn from the file when memory is short, and a rebuild codes a
// lone changed member in its turn: either way the member's stream is the
// one it gets when coded whole. At levels below 9 a stream in segments
// parses the bytes at a boundary differently.
TEST(SegmentedMemberTest, AMemberUpToTheWholeLimitIsOneStreamHoweverItIsCoded) {
  std::string input = LargeText().substr(0, kSegmentSize + kSegmentSize / 2 + 3);
  ASSERT_LE(input.size(), kWholeMemberLimit);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
  ASSERT_EQ(std::fflush(file), 0);
  uint32_t size = static_cast<uint32_t>(input.size());
  for (bool sszl : {true, false}) {
    ArchiveLayout layout = sszl ? ArchiveLayout::kArcv : ArchiveLayout::kCounted;
    for (int level : {1, 5, 9}) {
      Coders whole_coders;
      whole_coders.level = level;
      MemoryReader reader = {reinterpret_cast<const uint8_t*>(input.data()), input.size()};
      std::string whole;
      uint64_t whole_size = 0;
      ASSERT_EQ(CodeMember(&whole_coders, layout, MemoryInput(&reader), size,
                           EncodeOutput{AppendString, &whole}, true, &whole_size),
                EncodeStatus::kOk);
      FreeCoders(&whole_coders);
      for (int threads : {1, 2}) {
        Coders coders;
        coders.level = level;
        std::string from_file;
        std::string reason;
        uint64_t stream_size = 0;
        ASSERT_TRUE(SeekFileTo(file, 77));  // wherever the file was left
        EXPECT_EQ(CodeMemberInSegments(&coders, layout, file, size,
                                       EncodeOutput{AppendString, &from_file}, threads, true,
                                       &reason, &stream_size),
                  EncodeStatus::kOk);
        FreeCoders(&coders);
        EXPECT_EQ(stream_size, whole_size);
        EXPECT_TRUE(from_file == whole)
            << (sszl ? "sszl" : "wp16") << " level " << level << " threads " << threads;
      }
    }
  }
  std::fclose(file);
}

}  // namespace
