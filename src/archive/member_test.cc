/*
 * Runs one planned member through extraction's steps against an OutputTree instead of the disk:
 * its folders are opened in the tree, its data is decoded or copied into the given sink or a
 * discarding one, then its file is closed in the tree, and the outcomes decide the fate.
 */
#include "archive/member_test.h"

#include <string>

namespace {

// A sink that accepts every write and keeps nothing, so the data is still read and decoded in
// full.
bool Drop(void*, const uint8_t*, size_t) { return true; }

// A stored member's bytes, counted on their way to the caller's sink.
struct Counted {
  const ByteSink* sink;
  uint64_t bytes;
};

// A stored copy reports no CodedEnd, so the bytes passed on are counted here to give `produced`.
bool CountAndPass(void* context, const uint8_t* bytes, size_t size) {
  Counted* counted = static_cast<Counted*>(context);
  counted->bytes += size;
  return counted->sink->write(counted->sink->context, bytes, size);
}

}  // namespace

MemberTest TestMember(OutputTree* tree, const MemberPlan& plan, MemberBytes* bytes,
                      const ByteSink* sink) {
  MemberTest test = {plan.fate, 0, false};
  // Refused members keep the plan's fate, with nothing produced.
  if (plan.fate != MemberFate::kUnpack) return test;
  std::string name = plan.path.text + plan.path.name_start;
  TreePlacement placement;
  if (!OpenInOutputTree(tree, name.c_str(), &placement)) {
    test.fate = MemberFate::kOpenFailed;
    return test;
  }
  const ByteSink drop = {Drop, nullptr};
  const ByteSink& out = sink != nullptr ? *sink : drop;
  DataResult result = DataResult::kComplete;
  CodedEnd end = {0, false};
  switch (plan.codec) {
    case MemberCodec::kSszl:
      result = DecodeSszlMember(bytes, plan.decoded_size, out, &end);
      break;
    case MemberCodec::kWp16:
      result = DecodeWp16Member(bytes, plan.decoded_size, out, &end);
      break;
    case MemberCodec::kStored: {
      Counted counted = {&out, 0};
      result = CopyStoredMember(bytes, nullptr, {CountAndPass, &counted});
      end.produced = counted.bytes;
      break;
    }
  }
  // The file counts as written only after complete data; a read failure outranks a failed
  // placement.
  bool placed = CloseInOutputTree(tree, &placement, result == DataResult::kComplete);
  test.produced = end.produced;
  test.coded_left = end.coded_left;
  if (result == DataResult::kReadFailed) {
    test.fate = MemberFate::kReadFailed;
  } else if (result == DataResult::kWriteFailed || !placed) {
    // The sink refused the data, or a folder stands where the file goes.
    test.fate = MemberFate::kWriteFailed;
  }
  return test;
}
