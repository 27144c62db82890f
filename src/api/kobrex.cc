// The C interface over the archive layer: the same readers, extraction and
// packing the programs use, with every outcome handed back to the caller
// instead of printed.
#include "kobrex.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_input.h"
#include "archive/destination.h"
#include "archive/extraction.h"
#include "archive/member_data.h"
#include "archive/member_name.h"
#include "archive/member_plan.h"
#include "archive/member_reader.h"
#include "common/max_path.h"
#include "pack/create.h"
#include "pack/pack.h"
#include "pack/rebuild.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"

// A member as walked. Its texts lie in the archive's text store, by offset:
// every allocation of a walk is one that can fail and say so (an archive's
// directory may promise millions of members), never one that ends the
// caller's process.
struct MemberRecord {
  // Offset in the text store of the member's path, built by MemberPathOnDisk with '/' between
  // folders; by_name and kobrex_find order and match members by this text.
  size_t name;         // as kobrex names the file, '/' between folders
  // Offset of the directory's raw bytes, copied with memcpy whatever they hold; callers read
  // stored_name_size bytes rather than stopping at the NUL the store appends.
  size_t stored_name;  // the directory's bytes
  size_t stored_name_size;
  // Offset of the MemberFateReason text; kobrex_member_at hands it out as null through TextAt when
  // it is kNoText.
  size_t problem;      // kNoText when ok
  // The codec as callers see it, KOBREX_CODEC_UNKNOWN for a member refused before its bytes were
  // read; member_codec keeps the layer's own value so kobrex_reader_open can rebuild a plan.
  kobrex_codec codec;
  MemberCodec member_codec;
  uint64_t offset;
  uint32_t stored_size;
  // Decoded size, 0 for a member refused before its bytes were read.
  uint32_t size;
  // Mapped by FateOf; kobrex_reader_open refuses every member whose fate is not KOBREX_FATE_OK.
  kobrex_fate fate;
};
// Can never be a real offset: KeepText stores only when text_size + size + 1 fits in size_t, so
// every offset it returns is below SIZE_MAX.
constexpr size_t kNoText = SIZE_MAX;

// The handle kobrex_open returns, released only by FreeArchive, either from kobrex_close or from a
// failed open.
struct kobrex_archive {
  // Used in the messages of readers opened later.
  std::string path;
  // Stays open for the handle's life: kobrex_extract walks it again and each reader reopens it.
  FILE* file;
  // Layout and entry count as recognized at open, handed again to ExtractArchive.
  Recognition recognition;
  MemberRecord* members;  // malloc'd, `count` of `capacity`
  size_t count;
  size_t capacity;
  // Records hold offsets into this store, not pointers, because Reserve's realloc may move it
  // while the walk grows it.
  char* text;  // malloc'd: each text NUL-terminated
  size_t text_size;
  size_t text_capacity;
  // Member indexes ordered by name, ties by index; null when there are no members, which leaves
  // kobrex_find an empty range.
  size_t* by_name;  // member indexes by name, then index
  // Set by RecordMember when a growth fails; its false return stops the walk and kobrex_open then
  // frees the whole handle.
  bool out_of_memory;
  // Each directory problem reported overwrites the one before, so only the last is kept.
  std::string problem;
  bool sound;
};

struct kobrex_reader {
  // The archive's own file opened once more: the file the directory was
  // read from, whatever its path names by now, at a position of its own
  // (the reader may outlive the archive's handle).
  FILE* file;
  // Opened by OpenArchiveInput on this reader's own file; the member reader reads through it.
  ArchiveInput input;
  // Opened from a plan rebuilt out of the MemberRecord; kobrex_reader_close closes it before the
  // file.
  MemberReader reader;
};

namespace {

// Per thread, so kobrex_last_error reports the calling thread's own last call; Succeed clears it,
// so a success leaves the empty text.
thread_local std::string t_error;

// Every successful entry point ends here, so a message from an earlier failure does not outlive
// it.
kobrex_status Succeed() {
  t_error.clear();
  return KOBREX_OK;
}

#if defined(__GNUC__)
// Lets GCC and Clang check the format, parameter 2, against the arguments from parameter 3 on.
__attribute__((format(printf, 2, 3)))
#endif
kobrex_status Failure(kobrex_status status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer message to 2047 bytes and its NUL, as can happen to long packing
  // messages.
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  t_error = text;
  return status;
}

// The library's texts go to its callers: UTF-8 on every system.
void ChooseLibraryText() {
  // call_once, so threads making their first calls together choose the text once.
  static std::once_flag chosen;
  std::call_once(chosen, ChooseUtf8Text);
}

// Every fate not listed, the members to unpack among them, maps to OK; kNoMemory is reported as
// KOBREX_FATE_TOO_LARGE.
kobrex_fate FateOf(MemberFate fate) {
  switch (fate) {
    case MemberFate::kPathTooLong:
      return KOBREX_FATE_PATH_TOO_LONG;
    case MemberFate::kBadName:
      return KOBREX_FATE_BAD_NAME;
    case MemberFate::kReadFailed:
      return KOBREX_FATE_READ_FAILED;
    case MemberFate::kNoMemory:
      return KOBREX_FATE_TOO_LARGE;
    default:
      return KOBREX_FATE_OK;
  }
}

// --- The directory, walked once -------------------------------------------------

// Grows `*array` of `*capacity` elements of `size` bytes to hold `wanted`;
// false when the memory cannot be had.
bool Reserve(void** array, size_t* capacity, size_t size, size_t wanted) {
  if (wanted <= *capacity) return true;
  // Growth doubles, and starts at 1024: capacity 0 and wanted 1 give 1024; capacity 1024 and
  // wanted 1025 give 2048.
  size_t grown = std::max<size_t>(wanted, *capacity < 1024 ? 1024 : *capacity * 2);
  // Checks that grown * size fits in size_t before it is multiplied.
  if (grown > SIZE_MAX / size) return false;
  void* more = std::realloc(*array, grown * size);
  // On failure realloc leaves the old array in place, so the caller keeps its data and FreeArchive
  // still frees it.
  if (more == nullptr) return false;
  *array = more;
  *capacity = grown;
  return true;
}

// Keeps `size` bytes of `text` and a NUL in the store; kNoText when the
// memory cannot be had.
size_t KeepText(kobrex_archive* archive, const char* text, size_t size) {
  // Copied through a void* because Reserve takes void**; the store pointer is written back only on
  // success.
  void* store = archive->text;
  // Tested before adding, so that text_size + size + 1 cannot wrap around to a small value that
  // Reserve would accept.
  if (size > SIZE_MAX - archive->text_size - 1 ||
      !Reserve(&store, &archive->text_capacity, 1, archive->text_size + size + 1)) {
    return kNoText;
  }
  archive->text = static_cast<char*>(store);
  size_t at = archive->text_size;
  std::memcpy(archive->text + at, text, size);
  archive->text[at + size] = '\0';
  // Advances past the NUL, so the next text starts right after this one's terminator.
  archive->text_size += size + 1;
  return at;
}

const char* TextAt(const kobrex_archive* archive, size_t at) {
  return at == kNoText ? nullptr : archive->text + at;
}

// The walk's callback, called for each directory entry in turn; false stops the walk. Only the
// plan is recorded, the bytes argument is not used.
bool RecordMember(void* context, const MemberPlan& plan, MemberBytes*) {
  kobrex_archive* archive = static_cast<kobrex_archive*>(context);
  void* members = archive->members;
  if (!Reserve(&members, &archive->capacity, sizeof(MemberRecord), archive->count + 1)) {
    archive->out_of_memory = true;
    return false;
  }
  // Stored before the texts are kept; if one of them fails, count is not raised, so the
  // half-filled slot never counts.
  archive->members = static_cast<MemberRecord*>(members);
  MemberRecord record;
  std::string name = MemberPathOnDisk(plan.path.text + plan.path.name_start, '/');
  record.name = KeepText(archive, name.data(), name.size());
  record.stored_name = KeepText(archive, reinterpret_cast<const char*>(plan.stored_name),
                                plan.stored_name_length);
  record.stored_name_size = plan.stored_name_length;
  std::string problem = MemberFateReason(plan.fate, plan.size_shown, nullptr);
  // An empty reason means the member is fine, so kNoText is then no failure; a failed KeepText
  // counts only when there was a text to keep.
  record.problem = problem.empty() ? kNoText : KeepText(archive, problem.data(), problem.size());
  if (record.name == kNoText || record.stored_name == kNoText ||
      (!problem.empty() && record.problem == kNoText)) {
    archive->out_of_memory = true;
    return false;
  }
  // Refused before its bytes were looked at: codec and size unknown.
  bool unread = plan.fate == MemberFate::kPathTooLong || plan.fate == MemberFate::kBadName ||
                plan.fate == MemberFate::kReadFailed;
  record.member_codec = plan.codec;
  record.codec = unread ? KOBREX_CODEC_UNKNOWN
                 : plan.codec == MemberCodec::kSszl ? KOBREX_CODEC_SSZL
                 : plan.codec == MemberCodec::kWp16 ? KOBREX_CODEC_WP16
                                                    : KOBREX_CODEC_STORED;
  record.offset = plan.offset;
  record.stored_size = plan.stored_size;
  record.size = unread ? 0 : plan.decoded_size;
  record.fate = FateOf(plan.fate);
  // Appended only once every text is kept, so count is always the number of fully recorded
  // members; kobrex_open reports it as the number held.
  archive->members[archive->count++] = record;
  return true;
}

// free takes null for arrays that never grew; delete runs the destructors of path and problem.
void FreeArchive(kobrex_archive* archive) {
  if (archive->file != nullptr) std::fclose(archive->file);
  std::free(archive->members);
  std::free(archive->text);
  std::free(archive->by_name);
  delete archive;
}

// The index by name: false when the memory cannot be had.
bool IndexNames(kobrex_archive* archive) {
  // With no members by_name stays null.
  if (archive->count == 0) return true;
  if (archive->count > SIZE_MAX / sizeof(size_t)) return false;
  archive->by_name = static_cast<size_t*>(std::malloc(archive->count * sizeof(size_t)));
  if (archive->by_name == nullptr) return false;
  for (size_t k = 0; k < archive->count; ++k) archive->by_name[k] = k;
  std::sort(archive->by_name, archive->by_name + archive->count, [archive](size_t a, size_t b) {
    int order = std::strcmp(TextAt(archive, archive->members[a].name),
                            TextAt(archive, archive->members[b].name));
    // Ties broken by index make the order strict and keep equal names in walk order: if members 3
    // and 7 both read "a/b", 3 comes first and kobrex_find returns 3.
    return order != 0 ? order < 0 : a < b;
  });
  return true;
}

// Each report replaces the one before, so only the latest reason remains.
void RecordDirectoryProblem(void* context, const char* format, int32_t value) {
  kobrex_archive* archive = static_cast<kobrex_archive*>(context);
  archive->problem = DirectoryErrorReason(format, value);
}

bool ValidMember(const kobrex_archive* archive, size_t index) {
  return archive != nullptr && index < archive->count;
}

// --- Extraction -----------------------------------------------------------------------

struct Extraction {
  const kobrex_archive* archive;
  // Indexed by member index, sized to the member count by kobrex_extract.
  const std::vector<bool>* wanted;  // null: every member
  kobrex_outcome_fn outcome;
  void* context;
  // Counts FAILED outcomes; first_failure holds the path and reason of the first.
  size_t failed;
  std::string first_failure;
  // Returned only when no member failed.
  std::string directory_problem;
};

// The one path of the placed, failed and kept reports: counts failures and calls the caller's
// function with the member's index, passing the reason only for a failure, valid only during that
// call.
void Tell(Extraction* extraction, const MemberPlan& plan, kobrex_outcome outcome,
          const std::string& problem) {
  if (outcome == KOBREX_OUTCOME_FAILED) {
    // Post-increment: the failure is the first when the count was 0 before it.
    if (extraction->failed++ == 0) {
      extraction->first_failure =
          MemberPathOnDisk(plan.path.text + plan.path.name_start, '/') + ": " + problem;
    }
  }
  if (extraction->outcome != nullptr) {
    extraction->outcome(extraction->context, static_cast<size_t>(plan.index), outcome,
                        outcome == KOBREX_OUTCOME_FAILED ? problem.c_str() : nullptr);
  }
}

// Report slots the library does not pass on to its callers.
void NothingToTell(void*, const MemberPlan&) {}
void NothingWritten(void*, const MemberPlan&, bool) {}

void MemberPlaced(void* context, const MemberPlan& plan) {
  Tell(static_cast<Extraction*>(context), plan, KOBREX_OUTCOME_WRITTEN, "");
}

void MemberFailed(void* context, const MemberPlan& plan, MemberFate fate, bool,
                  const OutputFailure& why) {
  Tell(static_cast<Extraction*>(context), plan, KOBREX_OUTCOME_FAILED,
       MemberFateReason(fate, plan.size_shown, why.reason));
}

void MemberKept(void* context, const MemberPlan& plan, Standing) {
  Tell(static_cast<Extraction*>(context), plan, KOBREX_OUTCOME_KEPT, "");
}

void ExtractionDirectoryProblem(void* context, const char* format, int32_t value) {
  static_cast<Extraction*>(context)->directory_problem = DirectoryErrorReason(format, value);
}

// plan.index is an int32_t; a negative one turns into a huge size_t and fails the bounds check.
bool WantedMember(void* context, const MemberPlan& plan) {
  const Extraction* extraction = static_cast<const Extraction*>(context);
  size_t index = static_cast<size_t>(plan.index);
  return index < extraction->wanted->size() && (*extraction->wanted)[index];
}

// --- Packing --------------------------------------------------------------------------

struct PackMessages {
  std::string text;
};

void KeepPackMessage(void* context, const std::string& text) {
  std::string& all = static_cast<PackMessages*>(context)->text;
  // Messages are joined by newlines: "a" then "b" gives "a\nb".
  if (!all.empty()) all += '\n';
  all += text;
}

// The packer's listing lines are dropped.
void DropListingLine(void*, const std::string&) {}

// Runs a create or a rebuild with its messages kept for the status, not
// printed: the caller's process has its own console.
template <typename Options>
kobrex_status Packed(int (*run)(const Options&), const Options& options) {
  ChooseLibraryText();
  PackMessages messages;
  PackReport report = {KeepPackMessage, DropListingLine, &messages};
  // The report points at the local messages; clearing it after the run keeps the packer from
  // holding a pointer to a dead object.
  SetPackReport(&report);
  int status = run(options);
  SetPackReport(nullptr);
  ReleaseThreadBuffers();
  if (status == 0) return Succeed();
  // Without any message from the packer a fixed text stands in.
  return Failure(KOBREX_E_PACK, "%s", messages.text.empty() ? "packing failed"
                                                            : messages.text.c_str());
}

// OUT as the packer takes it: "-" would be standard output, which the
// library never writes.
bool RefusesOut(const char* out) { return out == nullptr || out[0] == '\0' || std::strcmp(out, "-") == 0; }

}  // namespace

extern "C" {

const char* kobrex_version(void) { return KOBREX_VERSION_STRING; }

// The pointer stays valid until the same thread's next call that sets the error text.
const char* kobrex_last_error(void) { return t_error.c_str(); }

kobrex_status kobrex_open(const char* path, kobrex_archive** archive) {
  if (archive == nullptr) return Failure(KOBREX_E_ARGUMENT, "no place for the archive handle");
  *archive = nullptr;
  if (path == nullptr) return Failure(KOBREX_E_ARGUMENT, "no path");
  std::string reason;
  // OpenFileForReading fills the reason the system gave, used in the message.
  FILE* file = OpenFileForReading(path, &reason);
  if (file == nullptr) return Failure(KOBREX_E_OPEN, "%s: %s", path, reason.c_str());
  uint64_t size = 0;
  Recognition recognition;
  // Fails only when the file cannot be measured; a header that cannot be read whole comes back as
  // kUnknown.
  if (!RecognizeArchiveFile(file, &size, &recognition)) {
    std::fclose(file);
    return Failure(KOBREX_E_READ, "%s: the archive cannot be read", path);
  }
  if (recognition.layout == ArchiveLayout::kUnknown) {
    std::fclose(file);
    // Nonzero when the header is of a layout but declares more bytes than the file holds.
    if (recognition.truncated_from != 0) {
      return Failure(KOBREX_E_LAYOUT,
                     "%s: cut short: its header says %llu bytes, the file holds %llu", path,
                     static_cast<unsigned long long>(recognition.truncated_from),
                     static_cast<unsigned long long>(size));
    }
    return Failure(KOBREX_E_LAYOUT, "%s: not an archive of a known layout", path);
  }
  // nothrow, so a failed allocation becomes a status instead of an exception reaching a C caller.
  kobrex_archive* opened = new (std::nothrow) kobrex_archive();
  if (opened == nullptr) {
    std::fclose(file);
    return Failure(KOBREX_E_MEMORY, "out of memory");
  }
  opened->path = path;
  opened->file = file;
  opened->recognition = recognition;
  // Only the directory and the head of each member: the codec and size.
  MemberAction action = {RecordMember, RecordDirectoryProblem, opened};
  action.head_only = true;
  // A walk that stops early still leaves the members it saw, and the directory problem, in the
  // handle.
  opened->sound = WalkArchive(file, recognition, "", action);
  ReleaseThreadBuffers();
  // count is read before FreeArchive releases the handle, for the message.
  if (opened->out_of_memory || !IndexNames(opened)) {
    size_t walked = opened->count;
    FreeArchive(opened);
    return Failure(KOBREX_E_MEMORY, "%s: its directory of %d entries cannot be held in memory (%llu held)",
                   path, recognition.entry_count, static_cast<unsigned long long>(walked));
  }
  *archive = opened;
  return Succeed();
}

void kobrex_close(kobrex_archive* archive) {
  if (archive != nullptr) FreeArchive(archive);
}

kobrex_layout kobrex_archive_layout(const kobrex_archive* archive) {
  // A null handle reports the counted layout.
  return archive != nullptr && archive->recognition.layout == ArchiveLayout::kArcv
             ? KOBREX_LAYOUT_ARCV
             : KOBREX_LAYOUT_COUNTED;
}

size_t kobrex_member_count(const kobrex_archive* archive) {
  return archive == nullptr ? 0 : archive->count;
}

const char* kobrex_archive_problem(const kobrex_archive* archive) {
  return archive == nullptr || archive->problem.empty() ? nullptr : archive->problem.c_str();
}

// The texts handed out point into the store, which grows only during kobrex_open's walk, so they
// stay valid until kobrex_close.
kobrex_status kobrex_member_at(const kobrex_archive* archive, size_t index,
                               kobrex_member* member) {
  if (member == nullptr || !ValidMember(archive, index)) {
    return Failure(KOBREX_E_ARGUMENT, "no member %llu", static_cast<unsigned long long>(index));
  }
  const MemberRecord& record = archive->members[index];
  member->index = index;
  member->name = TextAt(archive, record.name);
  // Not NUL-stopped: read stored_name_size bytes.
  member->stored_name = reinterpret_cast<const uint8_t*>(TextAt(archive, record.stored_name));
  member->stored_name_size = record.stored_name_size;
  member->codec = record.codec;
  member->offset = record.offset;
  member->stored_size = record.stored_size;
  member->size = record.size;
  member->fate = record.fate;
  member->problem = TextAt(archive, record.problem);
  return Succeed();
}

// Binary search over by_name with strcmp: an exact, byte-for-byte match, giving the lowest index
// among members of the same name.
kobrex_status kobrex_find(const kobrex_archive* archive, const char* name, size_t* index) {
  if (archive == nullptr || name == nullptr || index == nullptr) {
    return Failure(KOBREX_E_ARGUMENT, "no archive, name or place for the index");
  }
  const size_t* end = archive->by_name + archive->count;
  const size_t* found =
      std::lower_bound(static_cast<const size_t*>(archive->by_name), end, name,
                       [archive](size_t member, const char* wanted) {
        return std::strcmp(TextAt(archive, archive->members[member].name), wanted) < 0;
      });
  if (found == end || std::strcmp(TextAt(archive, archive->members[*found].name), name) != 0) {
    return Failure(KOBREX_E_NOT_FOUND, "no member %s", name);
  }
  *index = *found;
  return Succeed();
}

kobrex_status kobrex_reader_open(kobrex_archive* archive, size_t index, kobrex_reader** reader) {
  if (reader == nullptr) return Failure(KOBREX_E_ARGUMENT, "no place for the reader handle");
  *reader = nullptr;
  if (!ValidMember(archive, index)) return Failure(KOBREX_E_ARGUMENT, "no member %llu", static_cast<unsigned long long>(index));
  const MemberRecord& record = archive->members[index];
  // Refused with the reason recorded at open, before anything is allocated.
  if (record.fate != KOBREX_FATE_OK) {
    return Failure(KOBREX_E_MEMBER, "%s: %s", TextAt(archive, record.name),
                   TextAt(archive, record.problem));
  }
  kobrex_reader* opened = new (std::nothrow) kobrex_reader();
  if (opened == nullptr) return Failure(KOBREX_E_MEMORY, "out of memory");
  std::string reason;
  // A handle of its own, so reading a member does not move the archive's file position that
  // kobrex_extract relies on.
  opened->file = ReopenFileForReading(archive->file, &reason);
  if (opened->file == nullptr) {
    delete opened;
    return Failure(KOBREX_E_OPEN, "%s: %s", archive->path.c_str(), reason.c_str());
  }
  if (!OpenArchiveInput(opened->file, &opened->input)) {
    std::fclose(opened->file);
    delete opened;
    return Failure(KOBREX_E_READ, "%s: the archive cannot be read", archive->path.c_str());
  }
  // The plan is rebuilt from the record, with the layer's codec rather than the public one.
  MemberPlan plan;
  plan.index = static_cast<int32_t>(index);
  plan.offset = record.offset;
  plan.stored_size = record.stored_size;
  plan.codec = record.member_codec;
  plan.decoded_size = record.size;
  plan.fate = MemberFate::kUnpack;
  if (!OpenMemberReader(opened->input, plan, &opened->reader)) {
    std::fclose(opened->file);
    delete opened;
    return Failure(KOBREX_E_READ, "%s: %s", TextAt(archive, record.name),
                   MemberFateReason(MemberFate::kReadFailed, 0, nullptr).c_str());
  }
  *reader = opened;
  return Succeed();
}

// *got is zeroed first, so every failure leaves 0 there; a null buffer is accepted only with size
// 0.
kobrex_status kobrex_reader_read(kobrex_reader* reader, void* buffer, size_t size, size_t* got) {
  if (got != nullptr) *got = 0;
  if (reader == nullptr || got == nullptr || (buffer == nullptr && size != 0)) {
    return Failure(KOBREX_E_ARGUMENT, "no reader, buffer or place for the count");
  }
  int64_t read = ReadMemberBytes(&reader->reader, static_cast<uint8_t*>(buffer), size);
  if (read < 0) {
    return Failure(KOBREX_E_READ, "%s", MemberFateReason(MemberFate::kReadFailed, 0, nullptr).c_str());
  }
  *got = static_cast<size_t>(read);
  return Succeed();
}

kobrex_status kobrex_reader_seek(kobrex_reader* reader, uint64_t offset) {
  if (reader == nullptr) return Failure(KOBREX_E_ARGUMENT, "no reader");
  if (!SeekMemberReader(&reader->reader, offset)) {
    return Failure(KOBREX_E_READ, "%s", MemberFateReason(MemberFate::kReadFailed, 0, nullptr).c_str());
  }
  return Succeed();
}

// The reader closes before its file, then the handle goes; the archive handle may already be
// closed.
void kobrex_reader_close(kobrex_reader* reader) {
  if (reader == nullptr) return;
  CloseMemberReader(&reader->reader);
  std::fclose(reader->file);
  delete reader;
}

kobrex_status kobrex_extract(kobrex_archive* archive, const char* destination,
                             const size_t* indexes, size_t count, unsigned flags,
                             kobrex_outcome_fn outcome, void* context) {
  if (archive == nullptr || destination == nullptr) {
    return Failure(KOBREX_E_ARGUMENT, "no archive or destination");
  }
  // Only with indexes: repeated indexes are harmless, any out-of-range one fails before anything
  // is written, and a count of 0 takes no member.
  std::vector<bool> wanted;
  if (indexes != nullptr) {
    wanted.assign(archive->count, false);
    for (size_t k = 0; k < count; ++k) {
      if (indexes[k] >= wanted.size()) return Failure(KOBREX_E_ARGUMENT, "no member %llu",
                                         static_cast<unsigned long long>(indexes[k]));
      wanted[indexes[k]] = true;
    }
  }
  // Checked before any folder is made, so a refused destination leaves nothing behind.
  if (kWindowsFileNames && HasFolderNameWindowsChanges(destination)) {
    return Failure(KOBREX_E_WRITE,
                   "%s: a folder name ends in a blank or a full stop, which Windows drops",
                   destination);
  }
  char prefix[kMaxPathBytes];
  if (!MakeDestinationPrefix(destination, prefix)) {
    return Failure(KOBREX_E_WRITE, "%s: the destination's path is too long", destination);
  }
  std::string failed;
  std::string reason;
  // Unlike the command, a folder that cannot be made ends the call here.
  if (prefix[0] != '\0' && !CreateFolderTree(prefix, &failed, &reason)) {
    return Failure(KOBREX_E_WRITE, "%s: cannot make the folder: %s", failed.c_str(),
                   reason.c_str());
  }
  Extraction extraction = {archive, indexes != nullptr ? &wanted : nullptr, outcome, context, 0, "",
                           ""};
  ExtractionReport report = {NothingToTell, NothingWritten, MemberPlaced,
                             MemberFailed,  ExtractionDirectoryProblem, &extraction};
  report.kept = MemberKept;
  ExtractionChoices choices;
  // Without indexes choices.wanted stays unset and every member is taken.
  if (indexes != nullptr) {
    choices.wanted = WantedMember;
    choices.context = &extraction;
  }
  choices.keep_existing = (flags & KOBREX_KEEP_EXISTING) != 0;
  choices.use_output_thread = false;
  ExtractArchive(archive->file, archive->recognition, prefix, report, choices);
  ReleaseThreadBuffers();
  // Member failures are reported ahead of a directory that ends early.
  if (extraction.failed > 0) {
    return Failure(KOBREX_E_MEMBER, "%llu member%s failed; the first, %s",
                   static_cast<unsigned long long>(extraction.failed),
                   extraction.failed == 1 ? "" : "s", extraction.first_failure.c_str());
  }
  if (!extraction.directory_problem.empty()) {
    return Failure(KOBREX_E_MEMBER, "the directory ends early: %s",
                   extraction.directory_problem.c_str());
  }
  return Succeed();
}

kobrex_status kobrex_pack(const char* out, const char* const* inputs, size_t count,
                          kobrex_layout layout, const kobrex_pack_options* options) {
  if (RefusesOut(out)) return Failure(KOBREX_E_ARGUMENT, "no archive to write (OUT)");
  if (inputs == nullptr || count == 0) return Failure(KOBREX_E_ARGUMENT, "nothing to pack");
  if (layout != KOBREX_LAYOUT_ARCV && layout != KOBREX_LAYOUT_COUNTED) {
    return Failure(KOBREX_E_ARGUMENT, "no layout %d", static_cast<int>(layout));
  }
  // Zeroed defaults when options is null.
  kobrex_pack_options chosen = {0, 0, 0, 0};
  if (options != nullptr) chosen = *options;
  if (chosen.level < 0 || chosen.level > 9) {
    return Failure(KOBREX_E_ARGUMENT, "level %d is not 1 to 9", chosen.level);
  }
  if (chosen.threads < 0) return Failure(KOBREX_E_ARGUMENT, "threads %d", chosen.threads);
  CreateOptions create;
  create.layout = layout == KOBREX_LAYOUT_ARCV ? ArchiveLayout::kArcv : ArchiveLayout::kCounted;
  create.codec = chosen.stored ? Codec::kNone : Codec::kDefault;
  // A level of 0 leaves the packer's own level.
  if (chosen.level != 0) create.level = chosen.level;
  create.threads = chosen.threads;
  create.force = chosen.force != 0;
  create.quiet = true;
  create.out = out;
  // A null input ends the call before anything is packed.
  for (size_t k = 0; k < count; ++k) {
    if (inputs[k] == nullptr) return Failure(KOBREX_E_ARGUMENT, "input %llu is null", static_cast<unsigned long long>(k));
    create.inputs.push_back(inputs[k]);
  }
  return Packed(CreateArchive, create);
}

kobrex_status kobrex_rebuild(const char* original, const char* folder, const char* out,
                             const kobrex_pack_options* options) {
  if (original == nullptr || folder == nullptr || RefusesOut(out)) {
    return Failure(KOBREX_E_ARGUMENT, "no original, folder or archive to write");
  }
  RebuildOptions rebuild;
  rebuild.original = original;
  rebuild.folder = folder;
  rebuild.out = out;
  rebuild.list = false;
  // Of the options only force is read here.
  rebuild.force = options != nullptr && options->force != 0;
  rebuild.quiet = true;
  rebuild.verbose = false;
  return Packed(RebuildArchive, rebuild);
}

}  // extern "C"
