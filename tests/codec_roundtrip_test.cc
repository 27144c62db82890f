// Real files through the encoders and back through both decoders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/buffers.h"
#include "codec/encode_stream.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "reference_decoders.h"
#include "test_support.h"

namespace {

struct Input {
  std::string name;
  std::string bytes;
};

std::vector<Input> Inputs() {
  std::string missing;
  // Joins the listed sources into one text; names that are not found are gathered in `missing` and
  // reported as one failure, and the test goes on.
  std::string text = SourceText({"src/codec/sszl_encoder.cc", "src/archive/extraction.cc",
                                 "README.md", "tests/wp16_test.cc", "CMakeLists.txt"},
                                &missing);
  if (!missing.empty()) ADD_FAILURE() << "no such source file: " << missing;
  std::string binary = ReadBytes(BuiltProgram(KOBREX_PROGRAM), "");
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(100001, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Long runs of zeros placed between text and random bytes, so that one input holds data that
  // repeats and data that cannot shrink.
  std::string mixed = std::string(5000, '\0') + text.substr(0, 3001) + std::string(9000, '\0') +
                      noise.substr(0, 777);
  // The tiny inputs check that sizes of zero to three bytes, and 17 bytes, come back unchanged
  // too.
  return {{"text", text},   {"binary", binary},
          {"noise", noise}, {"zeros", std::string(70001, '\0')},
          {"mixed", mixed}, {"empty", ""},
          {"one", "x"},     {"two", "xy"},
          {"three", "xyz"}, {"seventeen", text.substr(0, 17)}};
}

// The coded bytes are followed by kBufferSlack bytes of 0x5A rather than by the end of the
// allocation; decoders are still given only the coded size.
std::vector<uint8_t> WithSlack(const uint8_t* data, uint64_t size) {
  std::vector<uint8_t> buffer(size + kBufferSlack, 0x5A);
  std::memcpy(buffer.data(), data, size);
  return buffer;
}

TEST(CodecRoundTripTest, SszlGivesBackEveryFile) {
  for (const Input& input : Inputs()) {
    // A short text or an empty binary means the inputs were not found, and the round trips would
    // then prove little.
    ASSERT_FALSE(input.name == "text" && input.bytes.size() < 10000) << "sources not found";
    ASSERT_FALSE(input.name == "binary" && input.bytes.empty()) << "program not found";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.bytes.data());
    uint32_t size = static_cast<uint32_t>(input.bytes.size());
    for (int level : {1, 4, 9}) {
      std::vector<uint8_t> coded(SszlEncodeBound(size));
      uint64_t coded_size = EncodeSszl(data, size, coded.data(), level);
      ASSERT_LE(coded_size, coded.size());
      std::vector<uint8_t> stored = WithSlack(coded.data(), coded_size);
      for (bool reference : {false, true}) {
        uint8_t* out = nullptr;
        // The decoder returns the decoded size and hands back its output through `out`, which the
        // test releases with std::free; a null `out` is taken as empty output.
        uint32_t got =
            reference ? ReferenceDecodeSszl(stored.data(), static_cast<uint32_t>(coded_size), &out)
                      : DecodeSszl(stored.data(), static_cast<uint32_t>(coded_size), &out);
        std::string decoded = out != nullptr ? std::string(reinterpret_cast<char*>(out), got) : "";
        std::free(out);
        EXPECT_EQ(got, size) << input.name << " level " << level;
        EXPECT_TRUE(decoded == input.bytes)
            << input.name << " level " << level << (reference ? " reference" : " fast");
      }
      // At every level tried, the text must shrink to under half its size.
      if (input.name == "text") EXPECT_LT(coded_size, size / 2) << "level " << level;
    }
  }
}

TEST(CodecRoundTripTest, Wp16GivesBackEveryFile) {
  for (const Input& input : Inputs()) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.bytes.data());
    uint32_t size = static_cast<uint32_t>(input.bytes.size());
    for (int level : {1, 9}) {
      std::vector<uint8_t> coded(Wp16EncodeBound(size));
      uint64_t coded_size = EncodeWp16(data, size, coded.data(), level);
      ASSERT_LE(coded_size, coded.size());
      std::vector<uint8_t> stored = WithSlack(coded.data(), coded_size);
      for (bool reference : {false, true}) {
        // Wp16 decodes into a buffer the caller provides: size bytes plus slack, prefilled with
        // 0x5A. Only the first size bytes are compared, and a result of 1 counts as success.
        std::vector<uint8_t> out(uint64_t{size} + kBufferSlack, 0x5A);
        int result =
            reference
                ? ReferenceDecodeWp16(stored.data(), static_cast<uint32_t>(coded_size), out.data(),
                                      size)
                : DecodeWp16(stored.data(), static_cast<uint32_t>(coded_size), out.data(), size);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(out.data()), size) == input.bytes)
            << input.name << " level " << level << (reference ? " reference" : " fast");
      }
      // Zeros must shrink to under a tenth of their size.
      if (input.name == "zeros") EXPECT_LT(coded_size, size / 10) << "level " << level;
    }
  }
}

// Input that comes in pieces of at most `piece` bytes, and may fail.
struct PieceReader {
  const std::string* bytes;
  size_t at;
  size_t piece;
  size_t fail_at;  // reading at or past it fails (SIZE_MAX: never)
};

int64_t ReadPieces(void* context, uint8_t* buffer, size_t size) {
  PieceReader* reader = static_cast<PieceReader*>(context);
  // The check comes before any copying, so a reader fails on the first call made once `at` has
  // reached fail_at, even after a piece that ended exactly there.
  if (reader->at >= reader->fail_at) return -1;
  // Gives the least of the size asked for, the piece size and the bytes left; at the end of the
  // input that is 0.
  size_t count = std::min({size, reader->piece, reader->bytes->size() - reader->at});
  std::memcpy(buffer, reader->bytes->data() + reader->at, count);
  reader->at += count;
  return static_cast<int64_t>(count);
}

struct StringWriter {
  std::string out;
  size_t limit;  // writing past it fails
};

bool WriteString(void* context, const uint8_t* bytes, size_t size) {
  StringWriter* writer = static_cast<StringWriter*>(context);
  // A write that would pass the limit appends nothing and fails, so out never grows beyond limit.
  if (writer->out.size() + size > writer->limit) return false;
  writer->out.append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

// Several MiB, so that the encoders' window slides many times, read in
// awkward pieces: the stream is the one the whole input gives, and the
// failures of either side are told apart.
TEST(CodecRoundTripTest, StreamingGivesTheSameStreamAndTellsFailures) {
  std::string text = ReadBytes(BuiltProgram(KOBREX_SOURCE_DIR) + kSep + "README.md", "");
  std::mt19937 random(3);
  std::string input;
  // Each round adds a 20000-byte slice of the text, up to 4999 zeros and 3000 random bytes, until
  // the input passes 3 MiB.
  while (input.size() < (3u << 20) + 12345) {
    input += text.substr(random() % 1000, 20000);
    input += std::string(random() % 5000, '\0');
    for (int k = 0; k < 3000; ++k) input += static_cast<char>(random());
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
  uint32_t size = static_cast<uint32_t>(input.size());
  for (bool sszl : {true, false}) {
    for (int level : {1, 5, 9}) {
      std::string label = std::string(sszl ? "sszl" : "wp16") + " level " + std::to_string(level);
      std::vector<uint8_t> whole(sszl ? SszlEncodeBound(size) : Wp16EncodeBound(size));
      uint64_t whole_size = sszl ? EncodeSszl(data, size, whole.data(), level)
                                 : EncodeWp16(data, size, whole.data(), level);
      ASSERT_GT(whole_size, 0u) << label;
      auto encode = [&](PieceReader* reader, StringWriter* writer, uint64_t* stream_size) {
        EncodeInput in = {ReadPieces, reader};
        EncodeOutput out = {WriteString, writer};
        return sszl ? EncodeSszlStream(in, size, out, level, stream_size)
                    : EncodeWp16Stream(in, size, out, level, stream_size);
      };
      // Pieces of 777 bytes, with no read failure and no limit on writing.
      PieceReader reader = {&input, 0, 777, SIZE_MAX};
      StringWriter writer = {"", SIZE_MAX};
      uint64_t stream_size = 0;
      ASSERT_EQ(encode(&reader, &writer, &stream_size), EncodeStatus::kOk) << label;
      ASSERT_EQ(stream_size, writer.out.size());
      if (sszl) {
        uint8_t header[kSszlHeaderSize];
        // Only the header is overwritten, with one built from the stream's size and the input's
        // size; every byte after it must already equal the one-shot encoding.
        SszlHeader(header, stream_size, size);
        writer.out.replace(0, sizeof header, reinterpret_cast<char*>(header), sizeof header);
      }
      EXPECT_TRUE(writer.out == std::string(reinterpret_cast<char*>(whole.data()), whole_size))
          << label;

      // Pieces of at most 1 MiB and a failure once 2 MiB have been read: the encoder must report
      // kReadFailed.
      PieceReader failing = {&input, 0, 1u << 20, 2u << 20};
      StringWriter sink = {"", SIZE_MAX};
      EXPECT_EQ(encode(&failing, &sink, &stream_size), EncodeStatus::kReadFailed) << label;
      // Input one byte shorter than the declared size: ReadPieces returns 0 at its end, and the
      // encoder must report that as kReadFailed as well.
      std::string shorter = input.substr(0, size - 1);
      PieceReader short_input = {&shorter, 0, 1u << 20, SIZE_MAX};
      sink.out.clear();
      EXPECT_EQ(encode(&short_input, &sink, &stream_size), EncodeStatus::kReadFailed) << label;
      PieceReader fine = {&input, 0, 1u << 20, SIZE_MAX};
      // A writer that takes at most 100000 bytes fails long before a stream of several MiB is
      // done, which must give kWriteFailed.
      StringWriter full = {"", 100000};
      EXPECT_EQ(encode(&fine, &full, &stream_size), EncodeStatus::kWriteFailed) << label;
    }
  }
}

}  // namespace
