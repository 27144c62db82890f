/*
 * Gives each member fate and directory error its texts, and builds and checks a MemberPlan. A
 * reader calls BeginMemberPlan first, which sets the index, the joined path and the stored name,
 * and zeroes the rest with fate kUnpack. It then sets offset, stored_size and perhaps a rewritten
 * path before PlanMemberBytes checks them and starts the read. RefuseMemberForMemory comes later,
 * once the decoded size is known to be too large.
 */
#include "archive/member_plan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "platform/member_output.h"

// Both kUnpack and kKept fall through to the final return, so only a refused or failed member gets
// one of kobrex's error texts.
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
      return MSG_MEMBER_NO_MEMORY;
    case MemberFate::kOpenFailed:
      return MSG_OPEN_FAILED;
    case MemberFate::kWriteFailed:
      return MSG_WRITE_FAILED;
    case MemberFate::kKept:
      break;
  }
  return nullptr;
}

// The system's reason follows a colon only when it is non-null and non-empty, e.g. kOpenFailed
// with "Permission denied" gives "its file cannot be made: Permission denied".
std::string MemberFateReason(MemberFate fate, uint32_t size_shown, const char* reason) {
  std::string problem;
  switch (fate) {
    case MemberFate::kUnpack:
    case MemberFate::kKept:
      return problem;
    case MemberFate::kPathTooLong:
      problem = "its path below the destination is too long";
      break;
    case MemberFate::kBadName:
      problem = kWindowsFileNames
                    ? "its name leaves the destination, passes through a link, or is one "
                      "Windows would change"
                    : "its name leaves the destination or passes through a link";
      break;
    case MemberFate::kReadFailed:
      problem = "its stored bytes lie outside the archive or cannot be read";
      break;
    case MemberFate::kNoMemory:
      problem = "its output is too large to be made (" + std::to_string(size_shown) + " bytes)";
      break;
    case MemberFate::kOpenFailed:
      problem = "its file cannot be made";
      break;
    case MemberFate::kWriteFailed:
      problem = "its data could not be written whole";
      break;
  }
  if (reason != nullptr && reason[0] != '\0') problem += std::string(": ") + reason;
  return problem;
}

std::string DirectoryErrorReason(const char* format, int32_t value) {
  char text[160];
  // The format is told by pointer, not by text, so it must be the very MSG_ constant that
  // archive_error passed; any other pointer gives "unsound".
  if (format == MSG_BAD_ENTRY_COUNT) {
    std::snprintf(text, sizeof text, "its entry count (%d) does not fit the archive", value);
  } else if (format == MSG_NO_MEMORY) {
    std::snprintf(text, sizeof text, "its directory (%d bytes) cannot be held in memory", value);
  } else if (format == MSG_READ_FAILED) {
    std::snprintf(text, sizeof text, "its directory cannot be read");
  } else {
    std::snprintf(text, sizeof text, "its directory is unsound");
  }
  return text;
}

void BeginMemberPlan(int32_t index, const char* prefix, const uint8_t* name_field,
                     size_t field_size, MemberPlan* plan) {
  plan->index = index;
  JoinOutputPath(prefix, name_field, field_size, &plan->path);
  plan->stored_name = name_field;
  plan->stored_name_length = 0;
  // Counts bytes up to the first NUL, at most field_size: a 16-byte field "ab\0..." gives 2, and a
  // field with no NUL gives 16.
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

bool PlanMemberBytes(const ArchiveInput& input, MemberPlan* plan, MemberBytes* bytes,
                     bool head_only) {
  // The stored case is the default; a reader of a coded member sets decoded_size afterwards.
  plan->decoded_size = plan->stored_size;
  // The checks run in order, so a member refused for its path or name never has its bytes read. A
  // length equal to kMaxPath is already refused.
  if (MemberPathLength(plan->path) >= kMaxPath) {
    plan->fate = MemberFate::kPathTooLong;
  } else if (!IsMemberNameAllowed(plan->path.text + plan->path.name_start)) {
    plan->fate = MemberFate::kBadName;
  } else if (!BeginMemberBytes(input, plan->offset, plan->stored_size, bytes, nullptr, head_only)) {
    plan->fate = MemberFate::kReadFailed;
  }
  return plan->fate == MemberFate::kUnpack;
}

void RefuseMemberForMemory(MemberBytes* bytes, uint32_t size_shown, MemberPlan* plan,
                           bool head_only) {
  // Every stored byte is still read, so that an archive that cannot be read
  // fails the same way whatever the member holds.
  if (!head_only && !ReadRestOfMember(bytes)) {
    plan->fate = MemberFate::kReadFailed;
  } else {
    plan->fate = MemberFate::kNoMemory;
    plan->size_shown = size_shown;
  }
}
