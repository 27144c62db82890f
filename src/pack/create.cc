#include "pack/create.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/arcv_archive.h"
#include "archive/layout.h"
#include "archive/member_name.h"
#include "archive/member_pattern.h"
#include "codec/buffers.h"
#include "codec/memory_stream.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "pack/pack.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "platform/process.h"

namespace {

struct Source {
  std::string path;         // where the file is read from
  std::string name;         // the name kobrex writes it under
  std::string stored_name;  // the name field of its entry
  uint64_t size;            // when it was looked at
  bool follow;              // given by name: a link there is followed
  bool readable_known;      // found readable while looking at it
  bool left_out = false;    // --keep-going: a problem leaves it out
};

constexpr size_t kCopyChunk = 1u << 16;

// True when names are stored as the system's bytes: --raw-names, where the
// system's names are bytes (Windows's are Unicode, converted always).
bool NamesAsBytes(const CreateOptions& options) { return options.raw_names && kSystemNamesAreBytes; }

// --- Finding the files -----------------------------------------------------

struct Walk {
  const CreateOptions* options;
  FileIdentity out;  // the archive being replaced, when it exists
  std::string out_name;
  std::vector<Source>* sources;
  Problems* problems;
};

void AddFile(Walk* walk, const std::string& path, const std::string& name, uint64_t size,
             bool follow, bool readable_known) {
  if (size > kMaxArchiveSize) {
    InputProblem(walk->problems, "%s: it is 4 GiB or more, more than an archive holds",
                 ShownPath(path).c_str());
    return;
  }
  walk->sources->push_back({path, name, "", size, follow, readable_known});
}

// True when --exclude leaves out the file or folder of this name below
// the folder given (backslashes between its parts, as stored).
bool Excluded(const CreateOptions& options, const std::string& name) {
  for (const std::string& pattern : options.excludes) {
    if (MatchesPattern(pattern, name)) return true;
  }
  return false;
}

// Adds the files below `folder` in sorted order, named `relative` + their
// path below it. Links are not followed; files of other kinds are left out.
void WalkFolder(Walk* walk, const std::string& folder, const std::string& relative) {
  std::vector<FolderEntry> entries;
  std::string reason;
  if (!ListFolder(folder, walk->out_name, &entries, &reason)) {
    InputProblem(walk->problems, "cannot list the folder %s: %s", ShownPath(folder).c_str(),
                 ShownPath(reason).c_str());
    return;
  }
  if (entries.empty()) {
    Warn("%s: an empty folder, which the layouts cannot hold, left out", ShownPath(folder).c_str());
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    std::string path = folder + kNativeSeparator + entry.name;
    if (Excluded(*walk->options, relative + entry.name)) continue;
    if (!entry.problem.empty()) {
      InputProblem(walk->problems, "cannot read %s: %s", ShownPath(path).c_str(),
                   ShownPath(entry.problem).c_str());
      continue;
    }
    if (HoldsForeignSeparator(entry.name, NamesAsBytes(*walk->options))) {
      InputProblem(walk->problems, "%s: a backslash in a file name would unpack as a folder",
                   ShownPath(path).c_str());
      continue;
    }
    switch (entry.kind) {
      case EntryKind::kFolder:
        WalkFolder(walk, path, relative + entry.name + "\\");
        break;
      case EntryKind::kLink:
        Warn("%s: a symbolic link, not followed, left out", ShownPath(path).c_str());
        break;
      case EntryKind::kOther:
        Warn("%s: %s, not a regular file, left out", ShownPath(path).c_str(), entry.what);
        break;
      case EntryKind::kFile:
        if (SameFile(entry.identity, walk->out)) {
          Warn("%s: the archive being written, left out", ShownPath(path).c_str());
        } else {
          AddFile(walk, path, relative + entry.name, entry.size, false, entry.readable_known);
        }
        break;
    }
  }
}

void FindSources(Walk* walk) {
  for (const std::string& input : walk->options->inputs) {
    FolderEntry entry;
    std::string reason;
    if (!InspectPath(input, true, &entry, &reason)) {
      InputProblem(walk->problems, "cannot read %s: %s", ShownPath(input).c_str(),
                   ShownPath(reason).c_str());
    } else if (entry.kind == EntryKind::kFolder) {
      WalkFolder(walk, input, "");
    } else if (entry.kind == EntryKind::kOther) {
      Warn("%s: %s, not a regular file, left out", ShownPath(input).c_str(), entry.what);
    } else if (SameFile(entry.identity.known ? entry.identity : IdentifyFile(input), walk->out)) {
      InputProblem(walk->problems, "%s is the archive to be written: packing it would destroy it",
                   ShownPath(input).c_str());
    } else if (Excluded(*walk->options, BaseName(input))) {
      continue;
    } else if (HoldsForeignSeparator(BaseName(input), NamesAsBytes(*walk->options))) {
      InputProblem(walk->problems, "%s: a backslash in a file name would unpack as a folder",
                   ShownPath(input).c_str());
    } else {
      AddFile(walk, input, BaseName(input), entry.size, true, false);
    }
  }
}

// Every file can be opened now; the system's reason for each that cannot.
void CheckReadable(std::vector<Source>* sources, Problems* problems) {
  for (Source& source : *sources) {
    if (source.readable_known) continue;
    std::string reason;
    if (!CanReadFile(source.path, source.follow, &reason)) {
      source.left_out = InputProblem(problems, "cannot read %s: %s", ShownPath(source.path).c_str(),
                                     ShownPath(reason).c_str());
    }
  }
}

// Drops the sources left out (--keep-going).
void DropLeftOut(std::vector<Source>* sources) {
  sources->erase(std::remove_if(sources->begin(), sources->end(),
                                [](const Source& source) { return source.left_out; }),
                 sources->end());
}

// --- Names -------------------------------------------------------------------

// Why Windows would change or refuse one component of a name; empty when it
// takes it as it is. The rule is kobrex's own on Windows, which refuses such
// a member.
std::string WindowsObjection(const std::string& component) {
  size_t where = 0;
  switch (FindWindowsNameProblem(component.data(), component.size(), &where)) {
    case WindowsNameProblem::kNone:
      break;
    case WindowsNameProblem::kControlCharacter:
      return "a control character";
    case WindowsNameProblem::kRefusedCharacter:
      return std::string("the character ") + component[where];
    case WindowsNameProblem::kBrokenCharacter:
      return "a double-byte character cut short";
    case WindowsNameProblem::kFullStopAtEnd:
      return "a full stop at its end";
    case WindowsNameProblem::kBlankAtEnd:
      return "a blank at its end";
    case WindowsNameProblem::kDeviceName:
      return "the device name " + FoldCase(component.substr(0, where));
  }
  return "";
}

// The components of a member name, split at its backslashes.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const char* found = FindCharacter(name.c_str() + start, '\\');
    size_t end = found == nullptr ? name.size() : static_cast<size_t>(found - name.c_str());
    parts.push_back(name.substr(start, end - start));
    if (found == nullptr) return parts;
    start = end + 1;
  }
}

// Checks every member's name; every refusal is reported.
void CheckNames(const CreateOptions& options, std::vector<Source>* sources, Problems* problems) {
  size_t field = ShapeOf(options.layout).name_field;
  for (Source& source : *sources) {
    if (source.left_out) continue;
    const char* path = source.path.c_str();
    // Every check below is made on the name as kobrex will read it.
    std::string converted;
    if (!NamesAsBytes(options) && !ArchiveName(source.name, &converted)) {
      // --raw-names has bytes to keep only where names are bytes.
      source.left_out = InputProblem(
          problems, "%s: its name has a character that code page 932 lacks%s",
          ShownPath(path).c_str(),
          kSystemNamesAreBytes ? "; --raw-names stores its bytes as they are" : "");
      continue;
    }
    if (!NamesAsBytes(options)) source.name = converted;
    const char* name = source.name.c_str();
    if (!IsConfinedMemberName(name)) {
      source.left_out = InputProblem(problems, "%s: kobrex would refuse the member name %s",
                                     ShownPath(path).c_str(), ShownName(name).c_str());
      continue;
    }
    source.stored_name = options.layout == ArchiveLayout::kArcv ? ArcvStoredName(source.name)
                                                                : source.name;
    if (source.stored_name.empty()) {
      source.left_out = InputProblem(problems, "%s: no arcv member name unpacks as %s",
                                     ShownPath(path).c_str(), ShownName(name).c_str());
      continue;
    }
    if (source.stored_name.size() >= field) {
      source.left_out = InputProblem(
          problems, "%s: the member name %s is longer than the layout's %zu bytes",
          ShownPath(path).c_str(), ShownName(source.stored_name).c_str(), field - 1);
      continue;
    }
    if (options.any_name) continue;
    for (const std::string& component : Components(source.name)) {
      std::string objection = WindowsObjection(component);
      if (!objection.empty()) {
        source.left_out = InputProblem(
            problems, "%s: Windows would not take the name %s (%s); --allow-any-name packs it",
            ShownPath(path).c_str(), ShownName(name).c_str(), ShownName(objection).c_str());
        break;
      }
    }
  }
  // Names that collide, exactly or, for Windows, in all but letter case:
  // found by sorting, so that many files cost n log n. Of two, the second
  // is the one left out.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(sources->size());
  for (size_t k = 0; k < sources->size(); ++k) {
    if ((*sources)[k].left_out) continue;
    const std::string& name = (*sources)[k].name;
    keys.push_back({options.any_name ? name : FoldCase(name), k});
  }
  std::sort(keys.begin(), keys.end());
  size_t first_of_run = 0;
  for (size_t k = 1; k < keys.size(); ++k) {
    if (keys[k].first != keys[k - 1].first) {
      first_of_run = k;
      continue;
    }
    const Source& a = (*sources)[keys[first_of_run].second];
    Source& b = (*sources)[keys[k].second];
    if (a.name == b.name) {
      b.left_out = InputProblem(problems, "%s and %s would both unpack as %s",
                                ShownPath(a.path).c_str(), ShownPath(b.path).c_str(),
                                ShownName(a.name).c_str());
    } else {
      b.left_out = InputProblem(
          problems,
          "%s and %s would unpack as %s and %s, one file on Windows; --allow-any-name packs them",
          ShownPath(a.path).c_str(), ShownPath(b.path).c_str(), ShownName(a.name).c_str(),
          ShownName(b.name).c_str());
    }
  }
  // A member named like another member's folder: the member is left out.
  std::vector<std::string> folders;
  for (const auto& key : keys) {
    if ((*sources)[key.second].left_out) continue;
    const char* text = key.first.c_str();
    for (const char* at = FindCharacter(text, '\\'); at != nullptr; at = FindCharacter(at + 1, '\\')) {
      folders.push_back(key.first.substr(0, static_cast<size_t>(at - text)));
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& key : keys) {
    Source& source = (*sources)[key.second];
    if (source.left_out) continue;
    if (std::binary_search(folders.begin(), folders.end(), key.first)) {
      source.left_out = InputProblem(problems, "%s: %s would unpack where another member's folder is made",
                                     ShownPath(source.path).c_str(), ShownName(source.name).c_str());
    }
  }
}

// --- Coding the members --------------------------------------------------------

// One member as the archive holds it.
struct Member {
  uint8_t* bytes = nullptr;  // whole members: what the archive holds (malloc)
  uint64_t stored_size = 0;
  uint32_t size = 0;
  const char* codec = "stored";
  std::string error;  // set when the member could not be made
  bool short_of_memory = false;  // made whole, it did not fit: to be streamed
};


// Opens a member's file and checks that it is as it was when it was looked
// at; null with the message in `member`.
FILE* OpenMember(const Source& source, Member* member) {
  std::string reason;
  uint64_t size = 0;
  FILE* file = OpenInputFile(source.path, source.follow, &size, &reason);
  if (file == nullptr) {
    member->error = Describe("cannot read %s: %s", source.path, reason);
    return nullptr;
  }
  if (size != source.size) {
    member->error = Describe("%s changed while it was packed", source.path);
    std::fclose(file);
    return nullptr;
  }
  member->size = static_cast<uint32_t>(size);
  return file;
}

// Reads and codes a member of at most kWholeMemberLimit bytes in memory,
// coded when that is smaller (or its stored bytes would read as a stream),
// and checks it with kobrex's own decoder too.
void PackWholeMember(const CreateOptions& options, Coders* coders, const Source& source,
                     Member* member) {
  // A file that was empty when it was looked at (and opened) is packed
  // empty: nothing to read, nothing to code.
  if (source.size == 0) return;
  FILE* file = OpenMember(source, member);
  if (file == nullptr) return;
  uint32_t size = member->size;
  uint8_t* data = AllocateSlackBuffer(size);
  if (data == nullptr) {
    member->short_of_memory = true;
    std::fclose(file);
    return;
  }
  size_t got = size == 0 ? 0 : std::fread(data, 1, size, file);
  bool complete = got == size && AtEnd(file);
  std::string reason = std::ferror(file) ? LastErrorReason() : "";
  std::fclose(file);
  if (!complete) {
    member->error = reason.empty() ? Describe("%s changed while it was packed", source.path)
                                   : Describe("cannot read %s: %s", source.path, reason);
    std::free(data);
    return;
  }
  bool looks_coded = LooksCoded(options.layout, data, size);
  bool try_coding = size > 0 && (options.codec != Codec::kNone || looks_coded);
  member->bytes = data;
  member->stored_size = size;
  if (!try_coding) return;
  uint64_t bound = options.layout == ArchiveLayout::kArcv ? SszlEncodeBound(size) : Wp16EncodeBound(size);
  uint8_t* coded = AllocateSlackBuffer(bound);
  if (coded == nullptr) {
    member->short_of_memory = true;
    return;
  }
  MemoryReader reader = {data, size};
  MemoryWriter writer = {coded, bound, 0};
  uint64_t coded_size = 0;
  EncodeStatus status =
      CodeMember(coders, options.layout, MemoryInput(&reader), size, MemoryOutput(&writer), false,
                 &coded_size);
  bool same = status == EncodeStatus::kOk;
  if (same && options.layout == ArchiveLayout::kArcv) {
    SszlHeader(coded, coded_size, size);
    uint8_t* decoded = nullptr;
    uint32_t decoded_size = DecodeSszl(coded, static_cast<uint32_t>(coded_size), &decoded);
    if (decoded == nullptr) status = EncodeStatus::kNoMemory;
    same = decoded != nullptr && decoded_size == size && std::memcmp(decoded, data, size) == 0;
    std::free(decoded);
  } else if (same) {
    uint8_t* decoded = AllocateSlackBuffer(size);
    if (decoded == nullptr) status = EncodeStatus::kNoMemory;
    same = decoded != nullptr &&
           DecodeWp16(coded, static_cast<uint32_t>(coded_size), decoded, size) &&
           std::memcmp(decoded, data, size) == 0;
    std::free(decoded);
  }
  if (!same) {
    std::free(coded);
    if (status == EncodeStatus::kNoMemory) {
      member->short_of_memory = true;
      return;
    }
    if (status == EncodeStatus::kOk) status = EncodeStatus::kMismatch;
    member->error = EncodeFailure(status, source.path, "", options.out, "");
    return;
  }
  if (looks_coded || coded_size < size) {
    std::free(data);
    member->bytes = coded;
    member->stored_size = coded_size;
    member->codec = options.layout == ArchiveLayout::kArcv ? "sszl" : "wp16";
  } else {
    std::free(coded);
  }
}

bool SeekTo(FILE* file, uint64_t offset) { return file == nullptr || SeekFileTo(file, offset); }

// Codes a member of any size straight into the archive at `at` (or, with no
// archive, only counts), through the encoder's fixed buffers; stores it
// instead when coding does not make it smaller. The member's bytes stay in
// the archive; `member` tells their size and codec.
void StreamMember(const CreateOptions& options, Coders* coders, const Source& source, FILE* archive,
                  uint64_t at, Member* member) {
  FILE* file = OpenMember(source, member);
  if (file == nullptr) return;
  uint32_t size = member->size;
  uint8_t head[16] = {};
  size_t head_size = std::fread(head, 1, sizeof head, file);
  bool looks_coded = LooksCoded(options.layout, head, std::min<uint64_t>(size, head_size));
  bool try_coding = size > 0 && (options.codec != Codec::kNone || looks_coded);
  FileReader reader = {file, ""};
  ArchiveWriter writer = {archive, 0, ""};
  auto fail_write = [&]() {
    member->error = Describe("cannot write %s: %s", options.out,
                             writer.reason.empty() ? LastErrorReason() : writer.reason);
    std::fclose(file);
  };
  if (try_coding && size > CodableSize(options.layout)) {
    if (looks_coded) {
      member->error = Describe("%s is too large to be coded, and stored it would be decoded",
                               source.path);
      std::fclose(file);
      return;
    }
    try_coding = false;
  }
  if (try_coding) {
    if (!SeekTo(archive, at) || !SeekFileTo(file, 0)) return fail_write();
    uint64_t coded_size = 0;
    int threads = options.threads > 0 ? options.threads : ProcessorCount();
    EncodeStatus status =
        CodeMemberInSegments(coders, options.layout, file, size, EncodeOutput{WriteArchiveBytes, &writer},
                             threads, true, &reader.reason, &coded_size);
    if (status == EncodeStatus::kOk && !AtEnd(file)) status = EncodeStatus::kReadFailed;
    if (status != EncodeStatus::kOk) {
      member->error =
          EncodeFailure(status, source.path, reader.reason, options.out, writer.reason);
      std::fclose(file);
      return;
    }
    if (looks_coded || coded_size < size) {
      if (options.layout == ArchiveLayout::kArcv && archive != nullptr &&
          !WriteSszlHeaderAt(archive, at, coded_size, size)) {
        return fail_write();
      }
      member->stored_size = coded_size;
      member->codec = options.layout == ArchiveLayout::kArcv ? "sszl" : "wp16";
      std::fclose(file);
      return;
    }
  }
  // Stored: the file's bytes as they are.
  if (!SeekTo(archive, at) || !SeekFileTo(file, 0)) return fail_write();
  writer.count = 0;
  reader.count = 0;
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(kCopyChunk));
  if (chunk == nullptr) {
    member->error = Describe("not enough memory to read %s", source.path);
    std::fclose(file);
    return;
  }
  uint64_t left = size;
  while (left > 0 && member->error.empty()) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kCopyChunk));
    int64_t got = ReadFile(&reader, chunk, want);
    if (got <= 0) {
      member->error = reader.reason.empty()
                          ? Describe("%s changed while it was packed", source.path)
                          : Describe("cannot read %s: %s", source.path, reader.reason);
    } else if (!WriteArchiveBytes(&writer, chunk, static_cast<size_t>(got))) {
      member->error = Describe("cannot write %s: %s", options.out, writer.reason);
    } else {
      left -= static_cast<uint64_t>(got);
    }
  }
  std::free(chunk);
  if (member->error.empty() && !AtEnd(file)) {
    member->error = Describe("%s changed while it was packed", source.path);
  }
  member->stored_size = size;
  std::fclose(file);
}

// --- Members in parallel ---------------------------------------------------------

// Where the members go: the archive (with its directory) or the listing.
struct Output {
  FILE* archive;  // null for --list
  uint64_t at;    // where the next member goes
  std::vector<uint8_t> entries;  // the directory's entries, in order
  uint64_t position;  // the file's position, when known (else UINT64_MAX)
};

// Takes a finished member into the archive or the listing; 0 or an exit
// status. A whole member's bytes are written here; a streamed one is there.
int TakeMember(const CreateOptions& options, const Source& source, const Member& member, bool written,
               Output* output) {
  if (!member.error.empty()) return Fail("%s", ShownPath(member.error).c_str());
  if (options.list) {
    ReportLine(true, "%-6s %10lu -> %10lu  %s\n", member.codec, static_cast<unsigned long>(member.size),
                static_cast<unsigned long>(member.stored_size),
             ShownName(source.stored_name, StandardStream::kOutput).c_str());
    return 0;
  }
  if (output->at + member.stored_size > kMaxArchiveSize) {
    return Fail("the archive would reach 4 GiB, which its offsets cannot address");
  }
  if (!written && member.stored_size > 0) {
    if ((output->position != output->at && !SeekFileTo(output->archive, output->at)) ||
        std::fwrite(member.bytes, 1, static_cast<size_t>(member.stored_size), output->archive) !=
            member.stored_size) {
      return Fail("cannot write %s: %s", ShownPath(options.out).c_str(), ShownPath(LastErrorReason()).c_str());
    }
  }
  uint32_t offset = static_cast<uint32_t>(output->at);
  uint32_t stored_size = static_cast<uint32_t>(member.stored_size);
  // A streamed member leaves the file's position wherever its last write
  // or rewrite was; a member written whole leaves it at its end.
  if (written) {
    output->position = UINT64_MAX;
  } else if (member.stored_size > 0) {
    output->position = output->at + member.stored_size;
  }
  size_t at = output->entries.size();
  output->entries.resize(at + ShapeOf(options.layout).entry_size);
  StoreEntry(options.layout, source.stored_name.data(), source.stored_name.size(), offset,
             stored_size, member.size, &output->entries[at]);
  output->at += member.stored_size;
  return 0;
}

// The members the workers code whole ahead of their turn: small ones with
// something to code (an empty file is not worth a trip to a worker).
struct WholeJobs {
  const CreateOptions* options;
  const std::vector<Source>* sources;
  std::vector<size_t> source_of;  // job -> source
  std::vector<Member> members;    // by job
};

uint64_t WholeCost(void* context, size_t job) {
  WholeJobs* jobs = static_cast<WholeJobs*>(context);
  uint64_t size = (*jobs->sources)[jobs->source_of[job]].size;
  uint64_t bound = jobs->options->layout == ArchiveLayout::kArcv ? SszlEncodeBound(size)
                                                                 : Wp16EncodeBound(size);
  return 2 * (size + kBufferSlack) + bound + kBufferSlack;
}

void PackWholeJob(void* context, size_t job, Coders* coders) {
  WholeJobs* jobs = static_cast<WholeJobs*>(context);
  PackWholeMember(*jobs->options, coders, (*jobs->sources)[jobs->source_of[job]],
                  &jobs->members[job]);
}

// Makes every member in order, the small ones by the workers, and takes
// each into `output` in order. Returns 0 or an exit status.
int PackMembers(const CreateOptions& options, const std::vector<Source>& sources, Output* output) {
  WholeJobs jobs = {&options, &sources, {}, {}};
  std::vector<size_t> job_of(sources.size(), SIZE_MAX);
  for (size_t k = 0; k < sources.size(); ++k) {
    if (sources[k].size == 0 || sources[k].size > kWholeMemberLimit) continue;
    job_of[k] = jobs.source_of.size();
    jobs.source_of.push_back(k);
  }
  jobs.members.resize(jobs.source_of.size());
  int threads = options.threads > 0 ? options.threads : ProcessorCount();
  WorkPool* pool =
      StartWorkPool({jobs.source_of.size(), WholeCost, PackWholeJob, &jobs, options.level}, threads);
  Coders coders;
  coders.level = options.level;
  uint64_t total = 0;
  for (const Source& source : sources) total += source.size;
  BeginPackProgress("", total, !options.quiet && !options.list);
  int status = 0;
  for (size_t k = 0; k < sources.size() && status == 0; ++k) {
    const Source& source = sources[k];
    bool by_worker = pool != nullptr && job_of[k] != SIZE_MAX;
    Member alone;
    Member& member = job_of[k] != SIZE_MAX ? jobs.members[job_of[k]] : alone;
    if (by_worker) {
      AwaitJob(pool, job_of[k]);
    } else if (source.size <= kWholeMemberLimit) {
      PackWholeMember(options, &coders, source, &member);
    }
    bool written = false;
    if (source.size > kWholeMemberLimit || member.short_of_memory) {
      std::free(member.bytes);
      member = Member();
      StreamMember(options, &coders, source, output->archive, output->at, &member);
      written = true;
    }
    status = TakeMember(options, source, member, written, output);
    std::free(member.bytes);
    member.bytes = nullptr;
    if (by_worker) ReleaseJob(pool, job_of[k]);
    FinishPackProgressPart(source.size);
  }
  EndPackProgress();
  StopWorkPool(pool);
  for (Member& member : jobs.members) std::free(member.bytes);
  FreeCoders(&coders);
  return status;
}

// Writes the archive into `file`: the members first, then the header and
// directory at its start. Returns 0 or an exit status.
int WriteArchive(const CreateOptions& options, const std::vector<Source>& sources, FILE* file) {
  const LayoutShape& shape = ShapeOf(options.layout);
  Output output = {file, DirectoryEnd(shape, sources.size()), {}, UINT64_MAX};
  if (output.at > kMaxArchiveSize) {
    return Fail("the archive would reach 4 GiB, which its offsets cannot address");
  }
  if (int status = PackMembers(options, sources, &output)) return status;
  std::vector<uint8_t> directory(shape.header_size);
  StoreHeader(options.layout, static_cast<uint32_t>(sources.size()),
              static_cast<uint32_t>(output.at), directory.data());
  directory.insert(directory.end(), output.entries.begin(), output.entries.end());
  if (!SeekFileTo(file, 0) ||
      std::fwrite(directory.data(), 1, directory.size(), file) != directory.size() ||
      !TruncateFile(file, output.at)) {
    return Fail("cannot write %s: %s", ShownPath(options.out).c_str(), ShownPath(LastErrorReason()).c_str());
  }
  return 0;
}

}  // namespace

int CreateArchive(const CreateOptions& options) {
  Problems problems;
  problems.keep_going = options.keep_going;
  FileIdentity out_identity;
  CheckOut(options.out, options.force, options.list, &out_identity, &problems);
  std::vector<Source> sources;
  Walk walk = {&options, out_identity, BaseName(options.out), &sources, &problems};
  FindSources(&walk);
  CheckReadable(&sources, &problems);
  CheckNames(options, &sources, &problems);
  DropLeftOut(&sources);
  if (sources.empty() && problems.count == 0) {
    // Every input was left out (an empty folder, a link, a pipe, a problem
    // with --keep-going): an empty archive is not what was asked for.
    Problem(&problems, "nothing to pack: every input was left out");
  }
  if (problems.count > 0) {
    return FailForProblems(problems);
  }
  if (options.list) {
    Output listing = {nullptr, 0, {}, UINT64_MAX};
    int status = PackMembers(options, sources, &listing);
    return status != 0 ? status : TellLeftOut(problems);
  }

  // A new file beside OUT, moved over it once complete.
  std::string temp;
  FILE* file = CreateTemporaryArchive(options.out, &temp);
  if (file == nullptr) return 1;
  int status = WriteArchive(options, sources, file);
  if (status != 0) {
    DropArchiveFile(file, temp);
    return status;
  }
  status = PlaceTemporaryArchive(file, temp, options.out, options.force);
  return status != 0 ? status : TellLeftOut(problems);
}
