#include "archive/counted_archive.h"

#include <cstdlib>

#include "archive/layout.h"
#include "archive/archive_input.h"
#include "archive/member_data.h"
#include "codec/buffers.h"
#include "codec/wp16.h"
#include "common/byte_order.h"
#include "common/messages.h"

// The directory is read from offset 0 as the 16-byte header followed by
// entry_count entries (the layout is drawn in layout.h).
namespace {

constexpr LayoutShape kShape = kCountedShape;

void PlanCountedMember(const ArchiveInput& input, const uint8_t* entry, bool head_only,
                       MemberPlan* plan, MemberBytes* bytes) {
  plan->offset = LoadLe32(entry + kShape.offset_at);
  plan->stored_size = LoadLe32(entry + kShape.stored_size_at);
  uint32_t unpacked_size = LoadLe32(entry + kCountedUnpackedSizeAt);
  if (!PlanMemberBytes(input, plan, bytes, head_only)) return;
  // unpacked_size is looked at only for a Wp16 stream, so that a stored
  // member unpacks whatever it says.
  if (!IsWp16Stream(bytes->input.buffer, plan->stored_size)) return;
  plan->codec = MemberCodec::kWp16;
  plan->decoded_size = unpacked_size;
  if (unpacked_size > kMaxWp16Output || !FitsBuildMemoryCap(unpacked_size)) {
    RefuseMemberForMemory(bytes, unpacked_size, plan, head_only);
  }
}

}  // namespace

bool WalkCountedArchive(FILE* file, int32_t entry_count, const char* prefix,
                        const MemberAction& action) {
  if (entry_count == 0) return true;
  if (entry_count < 0) {
    // entry_count * 36 + 16 in 32 bits: printed as the negative size it is,
    // down to -59,652,324. Below, it wraps to a size that was never asked
    // for, and the count itself is what is wrong.
    int32_t shown =
        static_cast<int32_t>(static_cast<uint32_t>(entry_count) * kShape.entry_size +
                             kShape.header_size);
    if (shown < 0) {
      action.archive_error(action.context, MSG_NO_MEMORY, shown);
    } else {
      action.archive_error(action.context, MSG_BAD_ENTRY_COUNT, entry_count);
    }
    return false;
  }
  uint64_t directory_size = DirectoryEnd(kShape, static_cast<uint32_t>(entry_count));
  ArchiveInput input;
  const char* error = nullptr;
  int32_t error_value = 0;
  uint8_t* directory =
      LoadDirectory(file, entry_count, directory_size, static_cast<int32_t>(directory_size), &input,
                    &error, &error_value);
  if (directory == nullptr) {
    action.archive_error(action.context, error, error_value);
    return false;
  }
  bool complete = true;
  for (int32_t k = 0; k < entry_count; ++k) {
    MemberPlan plan;
    MemberBytes member_bytes;
    const uint8_t* entry = directory + EntryAt(kShape, k);
    BeginMemberPlan(k, prefix, entry + kShape.name_at, kShape.name_field, &plan);
    if (action.wanted != nullptr && !action.wanted(action.context, plan)) continue;
    PlanCountedMember(input, entry, action.head_only, &plan, &member_bytes);
    if (!action.member(action.context, plan, &member_bytes)) complete = false;
  }
  std::free(directory);
  return complete;
}
