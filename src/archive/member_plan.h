// What a reader decides about each member, apart from what is done with its
// bytes. The readers walk their directory, and for every member decide its
// output path (joined and, for ARCV, rewritten), whether the path is
// allowed, where its stored bytes lie, whether and how they are decoded and
// to how many bytes, or which error refuses it. That decision is handed to a
// MemberAction: extraction writes the member's file, kobrex-list decodes and
// counts, the rebuild compares. All see each member the same way.
#ifndef KOBREX_ARCHIVE_MEMBER_PLAN_H_
#define KOBREX_ARCHIVE_MEMBER_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/member_data.h"
#include "archive/member_name.h"

// How a member's stored bytes become its output.
enum class MemberCodec { kStored, kSszl, kWp16 };

// What becomes of a member: unpacked, or refused or failed with one of
// kobrex's error texts, or kept. A reader decides the first five before any
// output is made; the others come only from making the output.
enum class MemberFate {
  kUnpack,
  kPathTooLong,
  kBadName,     // a name that leaves the destination, or a folder of it that is a link
  kReadFailed,  // stored bytes outside the archive, or that cannot be read
  kNoMemory,    // an output too large to be made
  kOpenFailed,  // a folder of its path, or its file, could not be made
  kWriteFailed, // its data could not be written whole, or moved into place
  kKept,        // not written: something stands at its path, and is kept (kobrex -k)
};

struct MemberPlan {
  int32_t index;               // from 0, in directory order
  OutputPath path;             // the prefix and the name kobrex writes
  const uint8_t* stored_name;  // the name's bytes in the directory
  size_t stored_name_length;
  uint64_t offset;       // of the stored bytes in the archive
  uint32_t stored_size;  // bytes stored
  MemberCodec codec;
  uint32_t decoded_size;  // bytes the member unpacks to (stored_size when stored)
  MemberFate fate;
  uint32_t size_shown;  // with kNoMemory: the size the error names
};

// What is done with each member, and with an error that ends the walk
// before any member (its text printf-formatted with `value`). `wanted`,
// when given, is asked first, with the plan's index, path and stored name
// only: a member it does not want is passed over, its bytes never read.
struct MemberAction {
  bool (*member)(void* context, const MemberPlan& plan, MemberBytes* bytes);
  void (*archive_error)(void* context, const char* format, int32_t value);
  void* context;
  bool (*wanted)(void* context, const MemberPlan& plan) = nullptr;
  // Only the directory is wanted: of each member only the first bytes are
  // read (kMemberHeadSize, what tells its codec and decoded size), which
  // `member` must not read past; a member too large to decode is refused
  // without its bytes being read through.
  bool head_only = false;
};

// The error text of a refused or failed member, a printf format taking
// size_shown (kNoMemory), the member's path (kOpenFailed, kWriteFailed) or
// nothing; null for kUnpack.
const char* MemberFateMessage(MemberFate fate);

// Why kobrex refuses or fails a member, in English words for the library's
// callers and the mount (kobrex's own lines keep their texts): the size too
// large where it is one, and the system's `reason` after a colon when given.
std::string MemberFateReason(MemberFate fate, uint32_t size_shown, const char* reason);

// An error of the directory (MemberAction::archive_error's `format` and
// `value`) in English words, likewise.
std::string DirectoryErrorReason(const char* format, int32_t value);

// For the readers. Starts the plan of member `index` whose name is in
// `name_field`, joined below `prefix`.
void BeginMemberPlan(int32_t index, const char* prefix, const uint8_t* name_field,
                     size_t field_size, MemberPlan* plan);

// With the plan's path (rewritten where the layout does), offset and
// stored_size set: checks the path, then starts reading the stored bytes.
// False, with the fate set, when the member is refused.
bool PlanMemberBytes(const ArchiveInput& input, MemberPlan* plan, MemberBytes* bytes,
                     bool head_only = false);

// Refuses a member whose output is too large to be made: kNoMemory with
// `size_shown`, or kReadFailed when the rest of its stored bytes cannot be
// read.
void RefuseMemberForMemory(MemberBytes* bytes, uint32_t size_shown, MemberPlan* plan,
                           bool head_only = false);

#endif  // KOBREX_ARCHIVE_MEMBER_PLAN_H_
