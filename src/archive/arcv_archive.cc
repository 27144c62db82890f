#include "archive/arcv_archive.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/layout.h"
#include "archive/archive_input.h"
#include "archive/member_data.h"
#include "codec/buffers.h"
#include "codec/sszl.h"
#include "common/byte_order.h"
#include "common/messages.h"

// The directory is read from offset 0 as entry_count + 1 records of 64
// bytes: the header record (skipped), then one ArcvEntry per member (the
// layout is drawn in layout.h).
namespace {

constexpr LayoutShape kShape = kArcvShape;

// The member's name and index: what `wanted` decides on.
void NameArcvMember(const uint8_t* record, const char* prefix, int32_t index, MemberPlan* plan) {
  BeginMemberPlan(index, prefix, record + kShape.name_at, kShape.name_field, plan);
  MapArcvMemberName(plan->path.text, plan->path.name_start);
}

void PlanArcvMember(const ArchiveInput& input, const uint8_t* record, bool head_only,
                    MemberPlan* plan, MemberBytes* bytes) {
  plan->offset = LoadLe32(record + kShape.offset_at);
  plan->stored_size = LoadLe32(record + kShape.stored_size_at);
  if (!PlanMemberBytes(input, plan, bytes, head_only)) return;
  // The stored bytes are offered to the decoder; a stream that declares no
  // output is written as stored.
  uint32_t declared = SszlDeclaredSize(bytes->input.buffer, plan->stored_size);
  if (declared == 0) return;
  plan->codec = MemberCodec::kSszl;
  plan->decoded_size = declared;
  if (declared > UINT32_MAX - kBufferSlack || !FitsBuildMemoryCap(declared)) {
    // A stream whose output cannot be made is refused, never written as
    // stored in its place.
    RefuseMemberForMemory(bytes, declared, plan, head_only);
  }
}

}  // namespace

void MapArcvMemberName(char* path, size_t name_start) {
  // Byte by byte: the second byte of a double-byte character counts when it
  // is 0x5F, as the archives' names were made that way.
  char* underscore = std::strrchr(path + name_start, '_');
  if (underscore == nullptr) return;
  *underscore = '.';
  const char* tail = underscore;
  if (std::strcmp(tail, ".prx") == 0) return;
  if (std::strncmp(tail, ".font", 5) == 0) return;
  // A name that ended in an underscore now ends in a full stop: nothing
  // follows it to shift.
  if (underscore[1] == '\0') return;
  underscore[1] = static_cast<char>(static_cast<unsigned char>(underscore[1]) - 3);
}

bool WalkArcvArchive(FILE* file, int32_t entry_count, const char* prefix,
                     const MemberAction& action) {
  // (entry_count + 1) records, in 32-bit arithmetic as the message shows it.
  uint32_t bytes = (static_cast<uint32_t>(entry_count) + 1) * kShape.entry_size;
  if (entry_count == 0 || entry_count == -1) return true;  // no member
  if (entry_count < -1) {
    action.archive_error(action.context, MSG_NO_MEMORY, static_cast<int32_t>(bytes));
    return false;
  }
  uint64_t directory_size = DirectoryEnd(kShape, static_cast<uint64_t>(entry_count));
  ArchiveInput input;
  const char* error = nullptr;
  int32_t error_value = 0;
  uint8_t* directory = LoadDirectory(file, entry_count, directory_size, static_cast<int32_t>(bytes),
                                     &input, &error, &error_value);
  if (directory == nullptr) {
    action.archive_error(action.context, error, error_value);
    return false;
  }
  bool complete = true;
  for (int32_t k = 1; k <= entry_count; ++k) {
    MemberPlan plan;
    MemberBytes member_bytes;
    const uint8_t* record = directory + EntryAt(kShape, k - 1);
    NameArcvMember(record, prefix, k - 1, &plan);
    if (action.wanted != nullptr && !action.wanted(action.context, plan)) continue;
    PlanArcvMember(input, record, action.head_only, &plan, &member_bytes);
    if (!action.member(action.context, plan, &member_bytes)) complete = false;
  }
  std::free(directory);
  return complete;
}

std::string ArcvStoredName(const std::string& name) {
  std::string stored = name;
  size_t dot = stored.rfind('.');
  if (dot != std::string::npos) {
    std::string tail = stored.substr(dot);
    stored[dot] = '_';
    bool shifted = !(tail == ".prx" || tail.compare(0, 5, ".font") == 0) && dot + 1 < stored.size();
    if (shifted)
      stored[dot + 1] = static_cast<char>(static_cast<unsigned char>(stored[dot + 1]) + 3);
  }
  std::vector<char> check(stored.begin(), stored.end());
  check.push_back('\0');
  MapArcvMemberName(check.data(), 0);
  return name == check.data() && stored.find('\0') == std::string::npos ? stored : "";
}
