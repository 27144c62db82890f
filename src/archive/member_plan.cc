#include "archive/member_plan.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "common/messages.h"
#include "platform/output_thread.h"

const char* MemberFateMessage(MemberFate fate) {
  switch (fate) {
    case MemberFate::kUnpack:
      break;
    case MemberFate::kPathTooLong:
      return MSG_PATH_TOO_LONG;
    case MemberFate::kBadName:
      return MSG_BAD_NAME;
    case MemberFate::kReadFailed:
      return MSG_READ_FAILED;
    case MemberFate::kNoMemory:
      return MSG_NO_MEMORY;
  }
  return nullptr;
}

void BeginMemberPlan(int32_t index, const char* prefix, const uint8_t* name_field,
                     size_t field_size, MemberPlan* plan) {
  plan->index = index;
  JoinOutputPath(prefix, name_field, field_size, &plan->path);
  plan->stored_name = name_field;
  plan->stored_name_length = 0;
  while (plan->stored_name_length < field_size && name_field[plan->stored_name_length] != 0) {
    ++plan->stored_name_length;
  }
  plan->offset = 0;
  plan->stored_size = 0;
  plan->codec = MemberCodec::kStored;
  plan->decoded_size = 0;
  plan->fate = MemberFate::kUnpack;
  plan->size_shown = 0;
}

bool PlanMemberBytes(const ArchiveInput& input, MemberPlan* plan, MemberBytes* bytes) {
  plan->decoded_size = plan->stored_size;
  if (std::strlen(plan->path.text) >= kMaxPath) {
    plan->fate = MemberFate::kPathTooLong;
  } else if (!IsMemberNameAllowed(plan->path.text + plan->path.name_start)) {
    plan->fate = MemberFate::kBadName;
  } else if (!BeginMemberBytes(input, plan->offset, plan->stored_size, bytes)) {
    plan->fate = MemberFate::kReadFailed;
  }
  return plan->fate == MemberFate::kUnpack;
}

void RefuseMemberForMemory(MemberBytes* bytes, uint32_t size_shown, MemberPlan* plan) {
  // Every stored byte is still read, so that an archive that cannot be read
  // fails the same way whatever the member holds.
  if (!ReadRestOfMember(bytes)) {
    plan->fate = MemberFate::kReadFailed;
  } else {
    plan->fate = MemberFate::kNoMemory;
    plan->size_shown = static_cast<int32_t>(size_shown);
  }
}

namespace {

// Coded members of up to kStagedCapacity bytes are decoded whole into a
// staging buffer, and written out by the output thread while the next ones
// are decoded: a run of many small members then costs the larger of its
// decoding and its file system work, not their sum. Larger
// members, stored ones and refused ones are done on the main thread, once
// the output thread is idle. Everything the console and the file system see
// is done by one thread at a time, in directory order, so the lines, the
// files and the order in which they appear are those of a member-by-member
// run.
constexpr size_t kStagedCapacity = 256u << 10;

struct StagedMember {
  MemberPlan plan;
  DataResult result;
  size_t size;  // bytes decoded into `data`
  uint8_t data[kStagedCapacity];
};

// One buffer for each job the output thread may still have, and one for
// the member being decoded; allocated for the first member that can use
// them, so that programs and runs that never stage one never have them.
// Without them, every member is done on the main thread.
constexpr int kStagedBuffers = kOutputJobQueue + 1;
StagedMember* g_staged = nullptr;
bool g_staging_failed = false;
int g_next_staged = 0;
bool g_staged_failed = false;  // a staged member did not come out

bool CopyToStaged(void* context, const uint8_t* bytes, size_t size) {
  StagedMember* staged = static_cast<StagedMember*>(context);
  if (size > kStagedCapacity - staged->size) return false;
  std::memcpy(staged->data + staged->size, bytes, size);
  staged->size += size;
  return true;
}

// On the output thread: the member's line and file, as the main thread
// would make them after decoding straight into the file.
void WriteStagedMember(void* context) {
  StagedMember* staged = static_cast<StagedMember*>(context);
  const MemberPlan& plan = staged->plan;
  PrintOut(MSG_MEMBER, plan.path.text, static_cast<int32_t>(plan.stored_size));
  MemberOutput output;
  if (!OpenMemberOutput(plan.path, &output)) {
    g_staged_failed = true;
    return;
  }
  DataResult result = staged->result;
  if (result == DataResult::kComplete) {
    ByteSink sink = MemberFileSink(&output);
    if (!sink.write(sink.context, staged->data, staged->size)) result = DataResult::kWriteFailed;
  }
  if (!EndMemberData(result, &output, plan.path, plan.decoded_size, true)) {
    g_staged_failed = true;
  }
}

void StageMember(const MemberPlan& plan, MemberBytes* bytes) {
  // Used last kStagedBuffers members ago: RunOutputJob has returned since
  // the job given kOutputJobQueue jobs after that one, so it has ended.
  StagedMember* staged = &g_staged[g_next_staged];
  g_next_staged = (g_next_staged + 1) % kStagedBuffers;
  staged->plan = plan;
  staged->size = 0;
  ByteSink sink = {CopyToStaged, staged};
  staged->result = plan.codec == MemberCodec::kSszl
                       ? DecodeSszlMember(bytes, plan.decoded_size, sink)
                       : DecodeWp16Member(bytes, plan.decoded_size, sink);
  RunOutputJob(WriteStagedMember, staged);
}

bool CanStage() {
  if (g_staged == nullptr && !g_staging_failed) {
    g_staged = static_cast<StagedMember*>(std::malloc(sizeof(StagedMember) * kStagedBuffers));
    g_staging_failed = g_staged == nullptr;
  }
  return g_staged != nullptr;
}

bool ExtractMember(void*, const MemberPlan& plan, MemberBytes* bytes) {
  if (plan.fate == MemberFate::kUnpack && plan.codec != MemberCodec::kStored &&
      plan.decoded_size <= kStagedCapacity && CanStage()) {
    // Whether it came out is known once written: EndExtraction tells.
    StageMember(plan, bytes);
    return true;
  }
  WaitForOutputJob();
  PrintOut(MSG_MEMBER, plan.path.text, static_cast<int32_t>(plan.stored_size));
  if (plan.fate != MemberFate::kUnpack) {
    EndLineWithError(false, MemberFateMessage(plan.fate), plan.size_shown);
    return false;
  }
  // The temporary file is invisible until it is moved into place, so it is
  // written while decoding: the member still appears only once complete.
  MemberOutput output;
  if (!OpenMemberOutput(plan.path, &output)) return false;
  ByteSink sink = MemberFileSink(&output);
  switch (plan.codec) {
    case MemberCodec::kSszl:
      return EndMemberData(DecodeSszlMember(bytes, plan.decoded_size, sink), &output, plan.path,
                           plan.decoded_size, true);
    case MemberCodec::kWp16:
      return EndMemberData(DecodeWp16Member(bytes, plan.decoded_size, sink), &output, plan.path,
                           plan.decoded_size, true);
    case MemberCodec::kStored:
      break;
  }
  return EndMemberData(CopyStoredMember(bytes, &output), &output, plan.path, plan.stored_size,
                       false);
}

void PrintArchiveError(void*, const char* format, int32_t value) { PrintOut(format, value); }

}  // namespace

const MemberAction kExtractAction = {ExtractMember, PrintArchiveError, nullptr};

bool EndExtraction() {
  WaitForOutputJob();
  bool complete = !g_staged_failed;
  g_staged_failed = false;
  return complete;
}
