// kobrex-pack --from ORIGINAL OUT FOLDER: ORIGINAL rebuilt with the files
// kobrex unpacked it to in FOLDER, some of them changed.
//
// ORIGINAL is walked by kobrex's own readers with FOLDER as the destination,
// so that every member is seen as kobrex saw it: the file it was written to,
// whether it was refused, how its stored bytes decode. A member whose file
// holds exactly what kobrex writes for it keeps its stored bytes; a changed
// one is coded again, or stored, as it was. Everything is checked before
// anything is written, and OUT is written to a temporary file moved into
// place once complete. Member data pass through fixed buffers: the original
// members are decoded and compared with their files a chunk at a time, and
// the changed ones stream through the encoder into OUT.
#include "pack/rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/member_name.h"
#include "archive/member_data.h"
#include "archive/member_plan.h"
#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive/layout.h"
#include "codec/buffers.h"
#include "codec/memory_stream.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "pack/pack.h"
#include "common/byte_order.h"
#include "common/numbers.h"
#include "platform/console.h"
#include "platform/path_bytes.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Changed members are coded at the best level, which is the same for both
// codecs.
static_assert(kSszlMaxLevel == kWp16MaxLevel, "one level for both codecs");

constexpr size_t kChunk = 1u << 16;
// Alignments below this are taken for chance, not for a rule of the layout.
constexpr uint64_t kLeastAlignment = 16;

enum class Verdict { kSame, kReplaced, kCarried };

// One entry of ORIGINAL, and what becomes of it.
struct FromMember {
  int32_t index = 0;
  std::string name;  // below FOLDER, as kobrex writes it (code page 932)
  MemberFate fate = MemberFate::kUnpack;
  MemberCodec codec = MemberCodec::kStored;
  uint64_t offset = 0;
  uint32_t stored_size = 0;
  uint32_t decoded_size = 0;
  std::string disk_name;  // its file below FOLDER as the file system names it
  std::string key;        // the same as the file system compares names
  bool last = false;      // the last member unpacked to its file: the file holds it
  Verdict verdict = Verdict::kCarried;
  const char* why = "";  // why a carried member is carried
  std::string file;      // the path of its file, as shown
  std::string relative;  // the same below FOLDER, as it is reached
  uint64_t file_size = 0;
  MemberCodec new_codec = MemberCodec::kStored;
  int cluster = -1;  // the range of ORIGINAL an unchanged member's bytes lie in
  int job = -1;      // a changed member coded whole ahead of its turn
  uint64_t new_offset = 0;
  uint64_t new_stored = 0;
};

// Stored bytes of unchanged members that overlap in ORIGINAL: copied once,
// and every member keeps its place within them.
struct Cluster {
  uint64_t start;
  uint64_t end;
  bool placed;
  uint64_t new_start;
};

// A changed member small enough to be coded whole, as OUT is to hold it.
struct CodedAhead {
  uint8_t* bytes = nullptr;  // malloc
  uint64_t size = 0;
  std::string error;
};

struct Rebuild {
  const RebuildOptions* options;
  FILE* original;
  uint64_t original_size;
  ArchiveLayout layout;
  int32_t entry_count;
  uint64_t directory_end;
  std::vector<FromMember> members;
  std::vector<Cluster> clusters;
  uint64_t alignment;     // 1 for none
  BaseFolder folder;      // FOLDER, every file below it reached from it
  FILE* out;              // null when listing
  Coders coders;          // the main thread's
  WorkPool* pool;         // null when every member is coded in its turn
  std::vector<size_t> jobs;  // the members coded ahead by the pool, by job
  std::vector<CodedAhead>* coded;  // their results, by job
};

// --- Reading ORIGINAL as kobrex reads it ----------------------------------

struct Collection {
  std::vector<FromMember>* members;
  std::string error;
};

bool CollectMember(void* context, const MemberPlan& plan, MemberBytes*) {
  Collection* collection = static_cast<Collection*>(context);
  FromMember member;
  member.index = plan.index;
  member.name = plan.path.text + plan.path.name_start;
  member.fate = plan.fate;
  member.codec = plan.codec;
  member.offset = plan.offset;
  member.stored_size = plan.stored_size;
  member.decoded_size = plan.decoded_size;
  collection->members->push_back(member);
  return true;
}

void CollectError(void* context, const char* format, int32_t value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  static_cast<Collection*>(context)->error = text;
}

// A path below FOLDER (the system's separators) as the file system compares
// it, '/' between its parts: the key members are matched to files by.
std::string CompareKey(const std::string& relative) {
  std::string key = relative;
  std::replace(key.begin(), key.end(), kNativeSeparator, '/');
  return ComparablePath(key);
}

// --- FOLDER ----------------------------------------------------------------

struct FoundFile {
  std::string path;      // as shown: FOLDER as typed, then the path below it
  std::string relative;  // below FOLDER, as it is reached
  EntryKind kind;
  const char* what;
  uint64_t size;
  FileIdentity identity;
  std::string problem;
  bool member;
};

// Every entry below the folder `relative` of FOLDER (shown as `folder`),
// folders included, links not followed.
void WalkFolder(const BaseFolder& base, const std::string& folder, const std::string& relative,
                const std::string& identify_name, std::map<std::string, FoundFile>* found,
                Problems* problems) {
  std::vector<FolderEntry> entries;
  std::string reason;
  if (!ListFolderAt(base, relative, identify_name, &entries, &reason)) {
    Problem(problems, "cannot list the folder %s: %s", ShownPath(folder).c_str(), ShownPath(reason).c_str());
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  std::string below = relative.empty() ? "" : relative + kNativeSeparator;
  for (const FolderEntry& entry : entries) {
    std::string path = folder + kNativeSeparator + entry.name;
    FoundFile file = {path,           below + entry.name, entry.kind,    entry.what,
                      entry.size,     entry.identity,     entry.problem, false};
    found->insert({CompareKey(below + entry.name), file});
    if (entry.kind == EntryKind::kFolder && entry.problem.empty()) {
      WalkFolder(base, path, below + entry.name, identify_name, found, problems);
    }
  }
}

// What an entry that is not a regular file is, for the messages.
const char* Kind(const FoundFile& file) {
  return file.kind == EntryKind::kLink     ? "a symbolic link"
         : file.kind == EntryKind::kFolder ? "a folder"
         : file.kind == EntryKind::kFile   ? "a file"
                                           : file.what;
}

const char* RefusalReason(MemberFate fate) {
  switch (fate) {
    case MemberFate::kPathTooLong:
      return "its path is too long for kobrex";
    case MemberFate::kBadName:
      return "kobrex refuses its name";
    case MemberFate::kNoMemory:
      return "too large for kobrex to unpack";
    case MemberFate::kReadFailed:
    case MemberFate::kUnpack:
    case MemberFate::kOpenFailed:  // no plan decides these
    case MemberFate::kWriteFailed:
    case MemberFate::kKept:
      break;
  }
  return "kobrex cannot read it";
}

// The length, as the path limit measures it, of the destination prefix
// kobrex makes of FOLDER as spelled: FOLDER ending in a separator of its own.
size_t PrefixLength(const std::string& folder) {
  if (folder.size() >= kMaxPathBytes) return folder.size();
  char prefix[kMaxPathBytes + 2];
  std::memcpy(prefix, folder.c_str(), folder.size() + 1);
  AppendSeparator(prefix);
  return PathLength(prefix);
}

// --- Comparing a member with its file ----------------------------------------

struct FileCompare {
  FILE* file;
  uint8_t* buffer;  // kChunk bytes
  bool differs;
  std::string reason;  // why the file could not be read
  uint64_t done = 0;   // bytes compared, told to the progress line
};

bool CompareBytes(FileCompare* compare, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    size_t part = std::min(size, kChunk);
    size_t got = std::fread(compare->buffer, 1, part, compare->file);
    if (got < part && std::ferror(compare->file)) {
      compare->reason = LastErrorReason();
      return false;
    }
    if (got != part || std::memcmp(compare->buffer, bytes, part) != 0) {
      compare->differs = true;
      return false;
    }
    compare->done += part;
    TellPackProgress(compare->done);
    bytes += part;
    size -= part;
  }
  return true;
}

bool CompareSink(void* context, const uint8_t* bytes, size_t size) {
  return CompareBytes(static_cast<FileCompare*>(context), bytes, size);
}

// Decides whether the member's file holds what kobrex writes for it, and
// how a changed one is to be stored. False, with the problem reported, when
// it cannot be told.
bool JudgeMember(Rebuild* rebuild, const ArchiveInput& input, FromMember* member,
                 Problems* problems) {
  const char* path = member->file.c_str();
  std::string reason;
  uint64_t size = 0;
  FILE* file = OpenInputFileAt(rebuild->folder, member->relative, &size, &reason);
  if (file == nullptr) {
    Problem(problems, "cannot read %s: %s", ShownPath(path).c_str(), ShownPath(reason).c_str());
    return false;
  }
  member->file_size = size;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(2 * kChunk));
  if (buffer == nullptr) {
    std::fclose(file);
    Problem(problems, "not enough memory to compare %s", ShownPath(path).c_str());
    return false;
  }
  FileCompare compare = {file, buffer, size != member->decoded_size, ""};
  bool read = true;
  if (!compare.differs && member->codec == MemberCodec::kStored) {
    for (uint64_t done = 0; done < member->stored_size && !compare.differs && read;) {
      size_t part = static_cast<size_t>(std::min<uint64_t>(member->stored_size - done, kChunk));
      read = ReadFileAt(input.file, member->offset + done, buffer + kChunk, part);
      if (read && !CompareBytes(&compare, buffer + kChunk, part) && !compare.reason.empty()) break;
      done += part;
    }
  } else if (!compare.differs) {
    MemberBytes bytes;
    ByteSink sink = {CompareSink, &compare};
    DataResult result = DataResult::kReadFailed;
    if (BeginMemberBytes(input, member->offset, member->stored_size, &bytes)) {
      result = member->codec == MemberCodec::kSszl
                   ? DecodeSszlMember(&bytes, member->decoded_size, sink)
                   : DecodeWp16Member(&bytes, member->decoded_size, sink);
    }
    read = result != DataResult::kReadFailed;
  }
  uint8_t head[16] = {};
  size_t head_size = 0;
  if (read && compare.reason.empty() && compare.differs) {
    if (SeekFileTo(file, 0)) head_size = std::fread(head, 1, sizeof head, file);
    if (head_size < std::min<uint64_t>(size, sizeof head)) compare.reason = LastErrorReason();
  }
  std::fclose(file);
  std::free(buffer);
  if (!read) {
    Problem(problems, "cannot read %s", ShownPath(rebuild->options->original).c_str());
    return false;
  }
  if (!compare.reason.empty()) {
    Problem(problems, "cannot read %s: %s", ShownPath(path).c_str(), ShownPath(compare.reason).c_str());
    return false;
  }
  if (!compare.differs) {
    member->verdict = Verdict::kSame;
    return true;
  }
  member->verdict = Verdict::kReplaced;
  // Coded as it was, or stored; but never stored where kobrex would take
  // the bytes for a stream and decode them, and never coded empty, which
  // kobrex would write as stored.
  MemberCodec layout_codec =
      rebuild->layout == ArchiveLayout::kArcv ? MemberCodec::kSszl : MemberCodec::kWp16;
  bool coded = member->codec != MemberCodec::kStored || LooksCoded(rebuild->layout, head, size);
  member->new_codec = size > 0 && coded ? layout_codec : MemberCodec::kStored;
  uint64_t most =
      member->new_codec == MemberCodec::kStored ? kMaxArchiveSize : CodableSize(rebuild->layout);
  if (size > most) {
    Problem(problems, "%s: %llu bytes, more than the member %s can hold", ShownPath(path).c_str(),
            static_cast<unsigned long long>(size), ShownName(member->name).c_str());
    return false;
  }
  return true;
}

// --- Layout ------------------------------------------------------------------

// The largest power of two of at least kLeastAlignment that every offset of
// a member with stored bytes is a multiple of; 1 when there is none.
uint64_t FindAlignment(const std::vector<FromMember>& members) {
  uint64_t bits = 0;
  for (const FromMember& member : members) {
    if (member.stored_size > 0) bits |= member.offset;
  }
  if (bits == 0) return 1;
  uint64_t lowest = bits & (~bits + 1);
  return lowest >= kLeastAlignment ? lowest : 1;
}

// Groups the unchanged members whose stored bytes overlap.
void FindClusters(Rebuild* rebuild) {
  std::vector<size_t> order;
  for (size_t k = 0; k < rebuild->members.size(); ++k) {
    const FromMember& member = rebuild->members[k];
    if (member.verdict != Verdict::kReplaced && member.stored_size > 0) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rebuild->members[a].offset < rebuild->members[b].offset;
  });
  for (size_t k : order) {
    FromMember& member = rebuild->members[k];
    uint64_t end = member.offset + member.stored_size;
    if (rebuild->clusters.empty() || member.offset >= rebuild->clusters.back().end) {
      rebuild->clusters.push_back({member.offset, end, false, 0});
    } else {
      rebuild->clusters.back().end = std::max(rebuild->clusters.back().end, end);
    }
    member.cluster = static_cast<int>(rebuild->clusters.size() - 1);
  }
}

uint64_t AlignUp(uint64_t position, uint64_t alignment) {
  return (position + alignment - 1) / alignment * alignment;
}

// --- Writing -----------------------------------------------------------------

int CannotWrite(const Rebuild& rebuild, const std::string& reason) {
  return Fail("cannot write %s: %s", ShownPath(rebuild.options->out).c_str(),
              ShownPath(reason.empty() ? LastErrorReason() : reason).c_str());
}

// Copies `size` bytes of ORIGINAL from `from` to OUT at `at`.
int CopyOriginal(const Rebuild& rebuild, uint64_t from, uint64_t size, uint64_t at) {
  if (rebuild.out == nullptr || size == 0) return 0;
  if (!SeekFileTo(rebuild.out, at)) return CannotWrite(rebuild, "");
  uint64_t copied = CopyFileBytes(rebuild.original, from, rebuild.out, size);
  if (copied > 0 && !SeekFileTo(rebuild.out, at + copied)) return CannotWrite(rebuild, "");
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(kChunk));
  if (chunk == nullptr) {
    return Fail("not enough memory to copy %s", ShownPath(rebuild.options->original).c_str());
  }
  int status = 0;
  while (copied < size && status == 0) {
    size_t part = static_cast<size_t>(std::min<uint64_t>(size - copied, kChunk));
    if (!ReadFileAt(rebuild.original, from + copied, chunk, part)) {
      status =
          Fail("cannot read %s: %s", ShownPath(rebuild.options->original).c_str(), ShownPath(LastErrorReason()).c_str());
    } else if (std::fwrite(chunk, 1, part, rebuild.out) != part) {
      status = CannotWrite(rebuild, "");
    }
    copied += part;
  }
  std::free(chunk);
  return status;
}

// --- Changed members coded ahead, by the workers -------------------------------

uint64_t AheadCost(void* context, size_t job) {
  Rebuild* rebuild = static_cast<Rebuild*>(context);
  const FromMember& member = rebuild->members[rebuild->jobs[job]];
  uint64_t bound = member.new_codec == MemberCodec::kSszl ? SszlEncodeBound(member.file_size)
                                                          : Wp16EncodeBound(member.file_size);
  return member.file_size + bound;
}

// On a worker: reads a changed member's file whole and codes it in memory.
void CodeAhead(void* context, size_t job, Coders* coders) {
  Rebuild* rebuild = static_cast<Rebuild*>(context);
  const FromMember& member = rebuild->members[rebuild->jobs[job]];
  CodedAhead* result = &(*rebuild->coded)[job];
  const char* path = member.file.c_str();
  std::string reason;
  uint64_t size = 0;
  FILE* file = OpenInputFileAt(rebuild->folder, member.relative, &size, &reason);
  if (file == nullptr) {
    result->error = Describe("cannot read %s: %s", path, reason);
    return;
  }
  uint64_t bound =
      member.new_codec == MemberCodec::kSszl ? SszlEncodeBound(size) : Wp16EncodeBound(size);
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  uint8_t* coded = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bound)));
  if (size != member.file_size) {
    result->error = Describe("%s changed while it was packed", path);
  } else if (data == nullptr || coded == nullptr) {
    result->error = Describe("not enough memory to code %s", path);
  } else if (std::fread(data, 1, static_cast<size_t>(size), file) != size || !AtEnd(file)) {
    result->error = std::ferror(file) ? Describe("cannot read %s: %s", path, LastErrorReason())
                                      : Describe("%s changed while it was packed", path);
  } else {
    MemoryReader reader = {data, size};
    MemoryWriter writer = {coded, bound, 0};
    uint64_t stream_size = 0;
    EncodeStatus status =
        CodeMember(coders, rebuild->layout, MemoryInput(&reader), static_cast<uint32_t>(size),
                   MemoryOutput(&writer), true, &stream_size);
    result->error = EncodeFailure(status, member.file, "", "memory", "");
    if (result->error.empty()) {
      if (member.new_codec == MemberCodec::kSszl) {
        SszlHeader(coded, stream_size, static_cast<uint32_t>(size));
      }
      result->bytes = coded;
      result->size = stream_size;
      coded = nullptr;
    }
  }
  std::fclose(file);
  std::free(data);
  std::free(coded);
}

// Starts the workers on the changed members small enough to be coded
// whole, when there are two or more processors and two or more such
// members; otherwise every member is coded in its turn.
void StartCoders(Rebuild* rebuild) {
  for (size_t k = 0; k < rebuild->members.size(); ++k) {
    FromMember& member = rebuild->members[k];
    if (member.verdict != Verdict::kReplaced || member.new_codec == MemberCodec::kStored ||
        member.file_size == 0 || member.file_size > kWholeMemberLimit) {
      continue;
    }
    member.job = static_cast<int>(rebuild->jobs.size());
    rebuild->jobs.push_back(k);
  }
  rebuild->coded = new std::vector<CodedAhead>(rebuild->jobs.size());
  rebuild->pool = StartWorkPool({rebuild->jobs.size(), AheadCost, CodeAhead, rebuild, kSszlMaxLevel},
                                ProcessorCount());
}

void StopCoders(Rebuild* rebuild) {
  StopWorkPool(rebuild->pool);
  rebuild->pool = nullptr;
  if (rebuild->coded != nullptr) {
    for (CodedAhead& result : *rebuild->coded) std::free(result.bytes);
  }
  delete rebuild->coded;
  rebuild->coded = nullptr;
}

// Writes a changed member that a worker coded at `at` in OUT (or counts it
// when listing), once the worker is done with it.
int TakeCodedMember(Rebuild* rebuild, FromMember* member, uint64_t at) {
  size_t job = static_cast<size_t>(member->job);
  AwaitJob(rebuild->pool, job);
  CodedAhead& result = (*rebuild->coded)[job];
  int status = 0;
  if (!result.error.empty()) {
    status = Fail("%s", ShownPath(result.error).c_str());
  } else if (rebuild->out != nullptr &&
             (!SeekFileTo(rebuild->out, at) ||
              std::fwrite(result.bytes, 1, static_cast<size_t>(result.size), rebuild->out) !=
                  result.size)) {
    status = CannotWrite(*rebuild, "");
  }
  member->new_stored = result.size;
  std::free(result.bytes);
  result.bytes = nullptr;
  ReleaseJob(rebuild->pool, job);
  return status;
}

// Writes a changed member's file at `at` in OUT (or counts it when
// listing), coded or stored as decided; its size in the archive goes to
// new_stored.
int WriteChangedMember(Rebuild* rebuild, FromMember* member, uint64_t at) {
  if (member->job >= 0 && rebuild->pool != nullptr) return TakeCodedMember(rebuild, member, at);
  const char* path = member->file.c_str();
  std::string reason;
  uint64_t size = 0;
  FILE* file = OpenInputFileAt(rebuild->folder, member->relative, &size, &reason);
  if (file == nullptr) return Fail("cannot read %s: %s", ShownPath(path).c_str(), ShownPath(reason).c_str());
  if (size != member->file_size) {
    std::fclose(file);
    return Fail("%s changed while it was packed", ShownPath(path).c_str());
  }
  if (rebuild->out != nullptr && !SeekFileTo(rebuild->out, at)) {
    std::fclose(file);
    return CannotWrite(*rebuild, "");
  }
  FileReader reader = {file, ""};
  ArchiveWriter writer = {rebuild->out, 0, ""};
  uint32_t length = static_cast<uint32_t>(size);
  int status = 0;
  if (member->new_codec == MemberCodec::kStored) {
    uint8_t* chunk = static_cast<uint8_t*>(std::malloc(kChunk));
    if (chunk == nullptr) status = Fail("not enough memory to read %s", ShownPath(path).c_str());
    for (uint64_t left = size; left > 0 && status == 0;) {
      size_t part = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      int64_t got = ReadFile(&reader, chunk, part);
      if (got < 0) {
        status = Fail("cannot read %s: %s", ShownPath(path).c_str(), ShownPath(reader.reason).c_str());
      } else if (static_cast<size_t>(got) != part) {
        status = Fail("%s changed while it was packed", ShownPath(path).c_str());
      } else if (!WriteArchiveBytes(&writer, chunk, part)) {
        status = CannotWrite(*rebuild, writer.reason);
      }
      left -= part;
    }
    std::free(chunk);
    member->new_stored = size;
  } else {
    uint64_t stream_size = 0;
    EncodeStatus result =
        CodeMemberInSegments(&rebuild->coders, rebuild->layout, file, length,
                             {WriteArchiveBytes, &writer}, ProcessorCount(), true, &reader.reason,
                             &stream_size);
    std::string error =
        EncodeFailure(result, member->file, reader.reason, rebuild->options->out, writer.reason);
    if (!error.empty()) status = Fail("%s", ShownPath(error).c_str());
    if (status == 0 && member->new_codec == MemberCodec::kSszl && rebuild->out != nullptr &&
        !WriteSszlHeaderAt(rebuild->out, at, stream_size, length)) {
      status = CannotWrite(*rebuild, "");
    }
    member->new_stored = stream_size;
  }
  if (status == 0 && !AtEnd(file)) status = Fail("%s changed while it was packed", ShownPath(path).c_str());
  std::fclose(file);
  return status;
}

// One line per member: its verdict, its stored size in ORIGINAL, for a
// replaced member its stored size in OUT, and its name as kobrex writes it.
void PrintVerdict(const Rebuild& rebuild, const FromMember& member) {
  bool listing = rebuild.out == nullptr;
  const char* word = member.verdict == Verdict::kSame       ? "same"
                     : member.verdict == Verdict::kReplaced ? "replaced"
                                                            : "carried";
  char sizes[48];
  if (member.verdict == Verdict::kReplaced) {
    std::snprintf(sizes, sizeof sizes, "%10lu -> %10lu",
                  static_cast<unsigned long>(member.stored_size),
                  static_cast<unsigned long>(member.new_stored));
  } else {
    std::snprintf(sizes, sizeof sizes, "%10lu%14s", static_cast<unsigned long>(member.stored_size),
                  "");
  }
  std::string why = member.verdict == Verdict::kCarried ? std::string(" (") + member.why + ")" : "";
  ReportLine(listing, "%-8s %s  %s%s\n", word, sizes,
             ShownName(member.name, listing ? StandardStream::kOutput : StandardStream::kError).c_str(),
             why.c_str());
}

int WriteMembersAndDirectory(Rebuild* rebuild);

// What became of the members, in one line: "5,792 same, 1 replaced, 0
// carried", where the members' lines go.
void PrintSummary(const Rebuild& rebuild) {
  uint64_t counts[3] = {0, 0, 0};
  for (const FromMember& member : rebuild.members) {
    ++counts[member.verdict == Verdict::kSame ? 0 : member.verdict == Verdict::kReplaced ? 1 : 2];
  }
  std::string line = GroupedNumber(counts[0]) + " same, " + GroupedNumber(counts[1]) +
                     " replaced, " + GroupedNumber(counts[2]) + " carried\n";
  if (rebuild.out == nullptr) {
    ReportLine(true, "%s", line.c_str());
  } else {
    line.pop_back();
    Warn("%s", line.c_str());
  }
}

// Lays out and writes every member in directory order (or counts them when
// listing), then the header and directory; returns 0 or an exit status.
int WriteMembers(Rebuild* rebuild) {
  // The work of writing: the changed files coded or copied, the members
  // kept copied over.
  uint64_t total = 0;
  for (const FromMember& member : rebuild->members) {
    if (member.verdict == Verdict::kReplaced) total += member.file_size;
  }
  for (const Cluster& cluster : rebuild->clusters) total += cluster.end - cluster.start;
  BeginPackProgress("", total, !rebuild->options->quiet && rebuild->out != nullptr);
  int status = WriteMembersAndDirectory(rebuild);
  EndPackProgress();
  return status;
}

int WriteMembersAndDirectory(Rebuild* rebuild) {
  uint64_t alignment = rebuild->alignment;
  uint64_t at = AlignUp(rebuild->directory_end, alignment);
  uint64_t reach = 0;  // the end that empty members' offsets need
  for (FromMember& member : rebuild->members) {
    bool empty =
        member.verdict == Verdict::kReplaced ? member.file_size == 0 : member.stored_size == 0;
    if (empty) {
      // No bytes: at the next aligned place when it stood at one.
      member.new_offset = member.offset % alignment == 0 ? AlignUp(at, alignment) : at;
      member.new_stored = 0;
      reach = std::max(reach, member.new_offset);
    } else if (member.verdict == Verdict::kReplaced) {
      at = AlignUp(at, alignment);
      if (at > kMaxArchiveSize) break;
      if (int status = WriteChangedMember(rebuild, &member, at)) return status;
      FinishPackProgressPart(member.file_size);
      member.new_offset = at;
      at += member.new_stored;
    } else {
      Cluster& cluster = rebuild->clusters[static_cast<size_t>(member.cluster)];
      if (!cluster.placed) {
        at = AlignUp(at, alignment);
        if (at + (cluster.end - cluster.start) <= kMaxArchiveSize) {
          if (int status = CopyOriginal(*rebuild, cluster.start, cluster.end - cluster.start, at)) {
            return status;
          }
          FinishPackProgressPart(cluster.end - cluster.start);
        }
        cluster.placed = true;
        cluster.new_start = at;
        at += cluster.end - cluster.start;
      }
      member.new_offset = cluster.new_start + (member.offset - cluster.start);
      member.new_stored = member.stored_size;
    }
    if (std::max(at, reach) > kMaxArchiveSize) {
      return Fail("%s would reach 4 GiB, which its offsets cannot address",
                  ShownPath(rebuild->options->out).c_str());
    }
    if (rebuild->options->list || rebuild->options->verbose) PrintVerdict(*rebuild, member);
  }
  uint64_t end = std::max(at, reach);
  if (rebuild->original_size % alignment == 0) end = AlignUp(end, alignment);
  if (end > kMaxArchiveSize) {
    return Fail("%s would reach 4 GiB, which its offsets cannot address",
                ShownPath(rebuild->options->out).c_str());
  }
  if (rebuild->out == nullptr) return 0;

  // The header and directory as they were, with the new places and sizes.
  std::vector<uint8_t> directory(static_cast<size_t>(rebuild->directory_end));
  if (!ReadFileAt(rebuild->original, 0, directory.data(), directory.size())) {
    return Fail("cannot read %s: %s", ShownPath(rebuild->options->original).c_str(),
                ShownPath(LastErrorReason()).c_str());
  }
  const LayoutShape& shape = ShapeOf(rebuild->layout);
  StoreArchiveSize(rebuild->layout, static_cast<uint32_t>(end), directory.data());
  for (size_t k = 0; k < rebuild->members.size(); ++k) {
    const FromMember& member = rebuild->members[k];
    uint8_t* entry = &directory[EntryAt(shape, k)];
    StoreEntryPlace(rebuild->layout, static_cast<uint32_t>(member.new_offset),
                    static_cast<uint32_t>(member.new_stored), entry);
    if (rebuild->layout == ArchiveLayout::kCounted && member.verdict == Verdict::kReplaced) {
      // unpacked_size follows the content where it told its size: always
      // for a coded member, for a stored one when it held the stored size.
      bool told = member.new_codec != MemberCodec::kStored ||
                  member.codec != MemberCodec::kStored ||
                  LoadLe32(entry + kCountedUnpackedSizeAt) == member.stored_size;
      if (told) StoreLe32(entry + kCountedUnpackedSizeAt, static_cast<uint32_t>(member.file_size));
    }
  }
  if (!SeekFileTo(rebuild->out, 0) ||
      std::fwrite(directory.data(), 1, directory.size(), rebuild->out) != directory.size() ||
      !TruncateFile(rebuild->out, end)) {
    return CannotWrite(*rebuild, "");
  }
  return 0;
}

// --- Checking everything -------------------------------------------------------

// Reads ORIGINAL's members and matches them with the files of FOLDER,
// reporting every problem.
void CheckRebuild(Rebuild* rebuild, const FileIdentity& out_identity, Problems* problems) {
  const RebuildOptions& options = *rebuild->options;
  const char* original = options.original.c_str();
  Recognition recognition;
  if (!RecognizeArchiveFile(rebuild->original, &rebuild->original_size, &recognition)) {
    Problem(problems, "cannot read %s: %s", ShownPath(original).c_str(), ShownPath(LastErrorReason()).c_str());
    return;
  }
  if (recognition.layout == ArchiveLayout::kUnknown) {
    Problem(problems, "%s is not an archive of a known layout", ShownPath(original).c_str());
    return;
  }
  rebuild->layout = recognition.layout;
  rebuild->entry_count = recognition.entry_count;
  uint64_t count = recognition.entry_count > 0 ? static_cast<uint64_t>(recognition.entry_count) : 0;
  rebuild->directory_end = DirectoryEnd(ShapeOf(recognition.layout), count);
  // A directory with entries lies inside the archive, or kobrex stops at it
  // below; an ARCV archive without entries may end inside its header record.
  rebuild->directory_end = std::min(rebuild->directory_end, rebuild->original_size);
  // Walked below an empty prefix: what becomes of each member depends on
  // ORIGINAL alone, never on how FOLDER is spelled, whose files are then
  // reached from FOLDER itself.
  Collection collection = {&rebuild->members, ""};
  MemberAction action = {CollectMember, CollectError, &collection};
  WalkArchive(rebuild->original, recognition, "", action);
  if (!collection.error.empty()) {
    Problem(problems, "%s: kobrex stops at its directory: %s", ShownPath(original).c_str(), ShownText(collection.error).c_str());
    return;
  }

  std::string reason;
  if (!OpenBaseFolder(options.folder, &rebuild->folder, &reason)) {
    Problem(problems, "cannot list the folder %s: %s", ShownPath(options.folder).c_str(), ShownPath(reason).c_str());
    return;
  }
  std::map<std::string, FoundFile> found;
  int before = problems->count;
  WalkFolder(rebuild->folder, options.folder, "", BaseName(options.out), &found, problems);
  if (found.empty() && problems->count > before) return;  // FOLDER itself cannot be listed

  // The last member unpacked to each file is the one the file holds.
  std::map<std::string, size_t> last_of;
  for (size_t k = 0; k < rebuild->members.size(); ++k) {
    FromMember& member = rebuild->members[k];
    if (member.fate != MemberFate::kUnpack) continue;
    member.disk_name = MemberPathOnDisk(member.name.c_str());
    member.key = ComparablePath(MemberPathOnDisk(member.name.c_str(), '/'));
    last_of[member.key] = k;
  }
  ArchiveInput input;
  OpenArchiveInput(rebuild->original, &input);
  // A member kobrex does not unpack is carried as it stands, which it can
  // be only from inside ORIGINAL.
  auto carry = [&](FromMember* member, MemberFate why) {
    member->why = RefusalReason(why);
    if (member->offset > rebuild->original_size ||
        member->stored_size > rebuild->original_size - member->offset) {
      Problem(problems,
              "the member %s, which kobrex does not unpack (%s), lies outside %s: it cannot be "
              "carried over",
              ShownName(member->name).c_str(), member->why, ShownPath(original).c_str());
    }
  };
  size_t prefix_length = PrefixLength(options.folder);
  // Comparing every file with its member is most of the work on an archive
  // where little changed.
  uint64_t to_compare = 0;
  for (const FromMember& member : rebuild->members) {
    if (member.fate == MemberFate::kUnpack) to_compare += member.decoded_size;
  }
  BeginPackProgress("comparing", to_compare, !options.quiet);
  uint64_t in_hand = 0;  // the bytes of the member before, counted once it is done
  for (size_t k = 0; k < rebuild->members.size(); ++k) {
    FromMember& member = rebuild->members[k];
    const char* name = member.name.c_str();
    if (member.fate == MemberFate::kUnpack) {
      FinishPackProgressPart(in_hand);
      in_hand = member.decoded_size;
    }
    if (member.fate != MemberFate::kUnpack) {
      carry(&member, member.fate);
      continue;
    }
    auto file = found.find(member.key);
    if (file != found.end()) file->second.member = true;
    if (last_of[member.key] != k) {
      member.why = "kobrex unpacks a later member over it";
      continue;
    }
    member.last = true;
    std::string path = options.folder + kNativeSeparator + member.disk_name;
    if (file == found.end() && prefix_length + member.name.size() >= kMaxPath) {
      // kobrex refused it below FOLDER as spelled, and made no file for it.
      // A file that is there is read whatever the spelling (above); one
      // that is not was never unpacked: the member is carried.
      member.last = false;
      carry(&member, MemberFate::kPathTooLong);
      continue;
    }
    if (file == found.end()) {
      // Something other than a folder where kobrex makes one of its folders
      // hides it: that is what to name.
      FoundFile* blocker = nullptr;
      for (size_t cut = member.key.find('/'); cut != std::string::npos && !blocker;
           cut = member.key.find('/', cut + 1)) {
        auto part = found.find(member.key.substr(0, cut));
        if (part != found.end() &&
            (part->second.kind != EntryKind::kFolder || !part->second.problem.empty())) {
          blocker = &part->second;
          blocker->member = true;  // named here, not left out
        }
      }
      if (blocker != nullptr && !blocker->problem.empty()) {
        Problem(problems, "cannot read %s: %s", ShownPath(blocker->path).c_str(), ShownPath(blocker->problem).c_str());
      } else if (blocker != nullptr) {
        Problem(problems, "%s: %s, not the folder kobrex unpacks the member %s into",
                ShownPath(blocker->path).c_str(), Kind(*blocker), ShownName(name).c_str());
      } else {
        Problem(problems, "%s: missing; kobrex unpacks the member %s there", ShownPath(path).c_str(), ShownName(name).c_str());
      }
      continue;
    }
    const FoundFile& there = file->second;
    if (!there.problem.empty()) {
      Problem(problems, "cannot read %s: %s", ShownPath(there.path).c_str(), ShownPath(there.problem).c_str());
      continue;
    }
    if (there.kind != EntryKind::kFile) {
      Problem(problems, "%s: %s, not the file kobrex unpacks the member %s to", ShownPath(there.path).c_str(),
              Kind(there), ShownName(name).c_str());
      continue;
    }
    if (SameFile(there.identity, out_identity)) {
      Problem(problems, "%s is the file of the member %s: writing OUT over it would destroy it",
              ShownPath(there.path).c_str(), ShownName(name).c_str());
      continue;
    }
    member.file = there.path;
    member.relative = there.relative;
    JudgeMember(rebuild, input, &member, problems);
  }
  EndPackProgress();
  for (const auto& entry : found) {
    const FoundFile& file = entry.second;
    if (file.member || (file.kind == EntryKind::kFolder && file.problem.empty())) continue;
    if (SameFile(file.identity, out_identity)) {
      Warn("%s: the archive being written, left out", ShownPath(file.path).c_str());
    } else {
      Warn("%s: no member of %s, left out", ShownPath(file.path).c_str(), ShownPath(original).c_str());
    }
  }
}

}  // namespace

int RebuildArchive(const RebuildOptions& options) {
  Problems problems;
  FileIdentity out_identity;
  CheckOut(options.out, options.force, options.list, &out_identity, &problems);
  Rebuild rebuild = {};
  rebuild.options = &options;
  rebuild.coders.level = kSszlMaxLevel;
  rebuild.alignment = 1;
  rebuild.original = OpenFileForReading(options.original.c_str());
  if (rebuild.original == nullptr) {
    // A folder opens with no error of its own to give.
    std::string reason =
        IsExistingFolder(options.original.c_str()) ? "it is a folder" : LastErrorReason();
    Problem(&problems, "cannot open %s: %s", ShownPath(options.original).c_str(), ShownPath(reason).c_str());
  } else {
    if (!options.list && SameFile(IdentifyFile(options.original), out_identity)) {
      Problem(&problems, "%s is the archive to rebuild: writing OUT over it would destroy it",
              ShownPath(options.original).c_str());
    }
    CheckRebuild(&rebuild, out_identity, &problems);
  }
  if (problems.count == 0) {
    rebuild.alignment = FindAlignment(rebuild.members);
    FindClusters(&rebuild);
    // What is known before coding: the bytes kept and the files stored.
    uint64_t least = rebuild.directory_end;
    for (const Cluster& cluster : rebuild.clusters) least += cluster.end - cluster.start;
    for (const FromMember& member : rebuild.members) {
      if (member.verdict == Verdict::kReplaced && member.new_codec == MemberCodec::kStored) {
        least += member.file_size;
      }
    }
    if (least > kMaxArchiveSize) {
      Problem(&problems, "%s would reach 4 GiB, which its offsets cannot address",
              ShownPath(options.out).c_str());
    }
  }
  if (problems.count > 0) {
    if (rebuild.original != nullptr) std::fclose(rebuild.original);
    CloseBaseFolder(&rebuild.folder);
    return FailForProblems(problems);
  }

  StartCoders(&rebuild);
  int status = 0;
  if (options.list) {
    status = WriteMembers(&rebuild);
    if (status == 0) PrintSummary(rebuild);
  } else {
    // A new file beside OUT, moved over it once complete.
    std::string temp;
    rebuild.out = CreateTemporaryArchive(options.out, &temp);
    if (rebuild.out == nullptr) {
      status = 1;
    } else {
      status = WriteMembers(&rebuild);
      if (status != 0) {
        DropArchiveFile(rebuild.out, temp);
      } else {
        status = PlaceTemporaryArchive(rebuild.out, temp, options.out, options.force);
        if (status == 0) PrintSummary(rebuild);
      }
    }
  }
  StopCoders(&rebuild);
  FreeCoders(&rebuild.coders);
  std::fclose(rebuild.original);
  CloseBaseFolder(&rebuild.folder);
  return status;
}
