// A coded member decoded into lent windows, as kobrex's window writer takes
// them: the bytes of a window given away must stay as they were until that
// window is lent again, a failed write stops the decoding, and a read that
// fails wins whatever came before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "archive/archive_input.h"
#include "archive/member_data.h"
#include "archive_builder.h"
#include "codec/buffers.h"
#include "codec/sszl_encoder.h"
#include "codec/wp16_encoder.h"
#include "test_support.h"

namespace {

std::string Encoded(bool sszl, const std::string& data) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  uint32_t size = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> coded(sszl ? SszlEncodeBound(size) : Wp16EncodeBound(size));
  uint64_t coded_size = sszl ? EncodeSszl(bytes, size, coded.data(), 1)
                             : EncodeWp16(bytes, size, coded.data(), 1);
  return std::string(reinterpret_cast<const char*>(coded.data()), coded_size);
}

// A ring of windows lent in turn, as the writer's: the bytes given with
// each window are checked against a copy taken when they were given, once
// that window is about to be lent again (the writer would be writing them
// until then), and only then count as written.
constexpr size_t kCapacity = 64u << 10;
constexpr int kWindows = 3;

struct Ring {
  std::vector<std::vector<uint8_t>> windows;
  size_t next = 1;  // windows[0] is lent first
  struct Given {
    const uint8_t* bytes;
    std::string copy;
  };
  std::deque<Given> given;
  std::string written;
  bool changed = false;  // some bytes changed while in the writer's hands
  int takes = 0;
  int fail_at_take = -1;  // the take (from 0) whose write fails
  bool rest_called = false;

  void WriteOldest() {
    const Given& oldest = given.front();
    if (std::memcmp(oldest.bytes, oldest.copy.data(), oldest.copy.size()) != 0) changed = true;
    written += oldest.copy;
    given.pop_front();
  }
};

uint8_t* Take(void* context, const uint8_t* bytes, size_t size) {
  Ring* ring = static_cast<Ring*>(context);
  if (ring->takes++ == ring->fail_at_take) return nullptr;
  ring->given.push_back({bytes, std::string(reinterpret_cast<const char*>(bytes), size)});
  // The next window was given kWindows - 1 takes ago: written now.
  if (ring->given.size() == kWindows) ring->WriteOldest();
  uint8_t* next = ring->windows[ring->next].data();
  ring->next = (ring->next + 1) % kWindows;
  return next;
}

bool Rest(void* context, const uint8_t* bytes, size_t size) {
  Ring* ring = static_cast<Ring*>(context);
  ring->rest_called = true;
  while (!ring->given.empty()) ring->WriteOldest();
  ring->written.append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

struct Decoding {
  DataResult result;
  Ring ring;
  uint64_t stored_read;
};

// The archive's reads, failing from `fail_at` on as a disk that gives up
// in the middle of a member.
struct FailingSource {
  ByteSource archive;
  const uint64_t* next;
  uint64_t fail_at;
};

size_t ReadUntilFailing(void* context, uint8_t* into, size_t most) {
  FailingSource* source = static_cast<FailingSource*>(context);
  if (*source->next + most > source->fail_at) return 0;
  return source->archive.read(source->archive.context, into, most);
}

// Decodes `stored` (`unpacked_size` bytes), its reads failing from
// `fail_read_at` on.
Decoding Decode(bool sszl, const std::string& stored, uint32_t unpacked_size, int fail_at_take,
                uint64_t fail_read_at = UINT64_MAX) {
  Decoding run;
  run.ring.windows.assign(kWindows, std::vector<uint8_t>(kHistory + kCapacity + kBufferSlack));
  run.ring.fail_at_take = fail_at_take;
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return run;
  std::fwrite(stored.data(), 1, stored.size(), file);
  std::fflush(file);
  ArchiveInput archive = {file, stored.size()};
  MemberBytes bytes;
  EXPECT_TRUE(BeginMemberBytes(archive, 0, static_cast<uint32_t>(stored.size()), &bytes));
  FailingSource failing = {bytes.source, &bytes.next, fail_read_at};
  bytes.source = {ReadUntilFailing, &failing};
  LentWindows windows = {run.ring.windows[0].data(), kCapacity, Take, &run.ring, {Rest, &run.ring}};
  run.result = DecodeIntoLentWindows(sszl, &bytes, unpacked_size, windows);
  run.stored_read = bytes.next;
  std::fclose(file);
  return run;
}

TEST(LentWindowsTest, EveryByteComesOutWhileWindowsAreInTheWritersHands) {
  // Many windows, a last one partly full, and zeros past what the coded
  // data makes (a declared size larger than the data).
  const std::string data = WordSoup(21 * kCapacity + 12345, 1);
  for (bool sszl : {true, false}) {
    SCOPED_TRACE(sszl ? "SSZL" : "Wp16");
    std::string stored = Encoded(sszl, data);
    ASSERT_GT(stored.size(), 0u);
    Decoding run = Decode(sszl, stored, static_cast<uint32_t>(data.size()), -1);
    EXPECT_EQ(run.result, DataResult::kComplete);
    EXPECT_FALSE(run.ring.changed) << "a window changed before it was lent again";
    EXPECT_GE(run.ring.takes, 21);
    EXPECT_TRUE(run.ring.written == data);
  }
  // Wp16 declares its size in the directory: past the data, zeros.
  std::string stored = Encoded(false, data);
  uint32_t larger = static_cast<uint32_t>(data.size() + 3 * kCapacity + 7);
  Decoding run = Decode(false, stored, larger, -1);
  EXPECT_EQ(run.result, DataResult::kComplete);
  EXPECT_TRUE(run.ring.written == data + std::string(larger - data.size(), '\0'));
}

TEST(LentWindowsTest, AFailedWriteStopsTheDecodingAndAReadThatFailsWins) {
  const std::string data = WordSoup(40 * kCapacity, 2);
  for (bool sszl : {true, false}) {
    SCOPED_TRACE(sszl ? "SSZL" : "Wp16");
    std::string stored = Encoded(sszl, data);
    uint32_t size = static_cast<uint32_t>(data.size());
    // The third window's write fails: no window after it is decoded, none
    // written, yet every stored byte is read.
    Decoding failed = Decode(sszl, stored, size, 2);
    EXPECT_EQ(failed.result, DataResult::kWriteFailed);
    EXPECT_EQ(failed.ring.takes, 3);
    EXPECT_FALSE(failed.ring.rest_called);
    EXPECT_EQ(failed.stored_read, stored.size());
    // A read in the middle of the member fails after windows were given,
    // with or without a failed write before.
    for (int fail_at_take : {-1, 2}) {
      Decoding cut = Decode(sszl, stored, size, fail_at_take, stored.size() * 3 / 4);
      EXPECT_EQ(cut.result, DataResult::kReadFailed) << "write failing at " << fail_at_take;
      EXPECT_GE(cut.ring.takes, 3);
      EXPECT_FALSE(cut.ring.rest_called);
    }
  }
}

}  // namespace
