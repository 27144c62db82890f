#include "pack/pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/buffers.h"
#include "codec/content_hash.h"
#include "common/byte_order.h"
#include "codec/memory_stream.h"
#include "codec/segment_join.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/stream_check.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/progress.h"
#include "platform/threads.h"

namespace {

thread_local const PackReport* t_report = nullptr;

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

// A message and what follows it (the line end, or "; left out").
void MessageWith(const char* format, va_list args, const char* end) {
  if (t_report != nullptr) {
    std::string text = FormatV(format, args);
    std::string tail = end;
    if (!tail.empty() && tail.back() == '\n') tail.pop_back();
    t_report->message(t_report->context, text + tail);
    return;
  }
  PrintErr("kobrex-pack: ");
  PrintErrV(format, args);
  PrintErr("%s", end);
}

void Message(const char* format, va_list args) { MessageWith(format, args, "\n"); }

}  // namespace

void SetPackReport(const PackReport* report) { t_report = report; }

void ReportLine(bool listing, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (t_report != nullptr) {
    t_report->listing(t_report->context, FormatV(format, args));
  } else if (listing) {
    PrintOutV(format, args);
  } else {
    PrintErrV(format, args);
  }
  va_end(args);
}

int Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message(format, args);
  va_end(args);
  return 1;
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message(format, args);
  va_end(args);
}

// A wrong argument: named, with the way to the help, exit status 2.
int WrongArgument(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message(format, args);
  va_end(args);
  PrintErr("Try 'kobrex-pack --help' for more information.\n");
  return 2;
}

void Problem(Problems* problems, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message(format, args);
  va_end(args);
  ++problems->count;
}

bool InputProblem(Problems* problems, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MessageWith(format, args, problems->keep_going ? "; left out\n" : "\n");
  va_end(args);
  if (problems->keep_going) {
    ++problems->left_out;
  } else {
    ++problems->count;
  }
  return problems->keep_going;
}

int TellLeftOut(const Problems& problems) {
  if (problems.left_out == 0) return 0;
  return Fail("%d input%s left out; the archive holds the rest", problems.left_out,
              problems.left_out == 1 ? "" : "s");
}

bool IsStandardOutput(const std::string& out) { return out == "-"; }

FILE* CreateTemporaryArchive(const std::string& out, std::string* temp) {
  // In OUT's folder, under a name of its own, so that its length never
  // depends on OUT's: any OUT whose name the file system takes has one.
  std::string folder = IsStandardOutput(out) ? TemporaryFolder() : ParentFolder(out);
  // "C:" names the drive's current folder; a separator after it would name
  // its root.
  if (!folder.empty() && folder.back() != '/' && folder.back() != kNativeSeparator &&
      folder.back() != ':') {
    folder += kNativeSeparator;
  }
  std::string reason;
  bool taken = true;
  for (int attempt = 0; attempt < 256 && taken; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".~kb%012llx.tmp",
                  static_cast<unsigned long long>(RandomNumber() & 0xFFFFFFFFFFFFull));
    *temp = folder + name;
    FILE* file = CreateArchiveFile(*temp, &reason, &taken);
    if (file != nullptr) return file;
  }
  Fail("cannot create a file beside %s: %s", ShownPath(out).c_str(), ShownPath(reason).c_str());
  return nullptr;
}

namespace {

// The finished archive to standard output, then removed. Standard output
// that does not take it all is told at the end, like any other output.
int CopyToStandardOutput(FILE* file, const std::string& temp) {
  std::vector<uint8_t> chunk(1u << 16);
  bool copied = std::fflush(file) == 0 && SeekFileTo(file, 0);
  std::string reason = copied ? "" : LastErrorReason();
  while (copied) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got == 0) {
      if (std::ferror(file)) {
        reason = LastErrorReason();
        copied = false;
      }
      break;
    }
    copied = WriteOutBytes(chunk.data(), got);
  }
  DropArchiveFile(file, temp);
  if (!copied && !reason.empty()) {
    return Fail("cannot read the archive back from %s: %s", ShownPath(temp).c_str(),
                ShownPath(reason).c_str());
  }
  return copied ? 0 : 1;
}

}  // namespace

int PlaceTemporaryArchive(FILE* file, const std::string& temp, const std::string& out, bool force) {
  if (IsStandardOutput(out)) return CopyToStandardOutput(file, temp);
  std::string reason;
  switch (PlaceArchiveFile(file, temp, out, force, &reason)) {
    case Placed::kPlaced:
      return 0;
    case Placed::kAppeared:
      return Fail("%s appeared while the archive was written; not overwritten (-f or --force "
                  "replaces it)",
                  ShownPath(out).c_str());
    case Placed::kFailed:
      break;
  }
  return Fail("cannot write %s: %s", ShownPath(out).c_str(), ShownPath(reason).c_str());
}

int FailForProblems(const Problems& problems) {
  return Fail("%d problem%s found; nothing was written", problems.count,
              problems.count == 1 ? "" : "s");
}

int64_t ReadFile(void* context, uint8_t* buffer, size_t size) {
  FileReader* reader = static_cast<FileReader*>(context);
  size_t got = std::fread(buffer, 1, size, reader->file);
  if (got < size && std::ferror(reader->file)) {
    reader->reason = LastErrorReason();
    return -1;
  }
  reader->count += got;
  TellPackProgress(reader->count);
  return static_cast<int64_t>(got);
}

namespace {

// The one progress line of a run, told from the thread that packs (a
// worker's reads tell nothing; each library caller has its own).
thread_local Progress g_progress;
thread_local uint64_t g_progress_done = 0;  // of the members finished

}  // namespace

void BeginPackProgress(const std::string& label, uint64_t total, bool enabled) {
  g_progress_done = 0;
  BeginProgress(&g_progress, enabled, label, total);
}

void TellPackProgress(uint64_t within) { TellProgress(&g_progress, g_progress_done + within); }

void FinishPackProgressPart(uint64_t bytes) {
  g_progress_done += bytes;
  TellProgress(&g_progress, g_progress_done);
}

void EndPackProgress() { EndProgress(&g_progress); }

bool WriteArchiveBytes(void* context, const uint8_t* bytes, size_t size) {
  ArchiveWriter* writer = static_cast<ArchiveWriter*>(context);
  writer->count += size;
  if (writer->file == nullptr || size == 0) return true;
  if (std::fwrite(bytes, 1, size, writer->file) == size) return true;
  writer->reason = LastErrorReason();
  return false;
}

std::string ShownPath(const std::string& path, StandardStream stream) {
  return Shown(path.c_str(), TextKind::kPath, stream);
}

std::string ShownName(const std::string& name, StandardStream stream) {
  return Shown(name.c_str(), TextKind::kName, stream);
}

std::string ShownText(const std::string& text, StandardStream stream) {
  return Shown(text.c_str(), TextKind::kText, stream);
}

std::string Describe(const char* format, const std::string& a, const std::string& b) {
  char text[8192];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

void CheckOut(const std::string& out_path, bool force, bool listing, FileIdentity* out_identity,
              Problems* problems) {
  if (IsStandardOutput(out_path)) {
    // The file standard output goes to is never read as an input.
    *out_identity = IdentifyStandardOutput();
    if (!listing && StreamIsTerminal(StandardStream::kOutput)) {
      Problem(problems, "the archive would go to a terminal; redirect standard output, or name OUT");
    }
    return;
  }
  if (listing) {
    *out_identity = IdentifyFile(out_path);
    return;
  }
  std::string shown = ShownPath(out_path);
  const char* out = shown.c_str();
  // A name that ends in a separator names a folder, made or not.
  if (!out_path.empty() && (out_path.back() == '/' || out_path.back() == kNativeSeparator)) {
    Problem(problems, "%s ends in a separator; give the archive's file name", out);
    return;
  }
  FolderEntry entry;
  std::string reason;
  // The archive is written beside OUT and moved over it: what stands at OUT
  // is replaced, never written through. So only a regular file may be
  // there: a device, a pipe or a link (/dev/null, /dev/stdout) would be
  // replaced by a plain file, whatever -f says.
  FolderEntry itself;
  if (InspectPath(out_path, false, &itself, &reason) &&
      (itself.kind == EntryKind::kLink || itself.kind == EntryKind::kOther)) {
    Problem(problems, "%s is %s, not a regular file; not replaced", out,
            itself.kind == EntryKind::kLink ? "a link" : "a device, pipe or socket");
    return;
  }
  if (InspectPath(out_path, true, &entry, &reason)) {
    *out_identity = entry.identity.known ? entry.identity : IdentifyFile(out_path);
    if (entry.kind == EntryKind::kFolder) {
      Problem(problems, "%s is a folder; give the archive's file name", out);
    } else if (!force) {
      Problem(problems, "%s already exists; not overwritten (-f or --force replaces it)", out);
    }
    return;
  }
  std::string folder = ParentFolder(out_path);
  FolderEntry parent;
  if (!InspectPath(folder, true, &parent, &reason) || parent.kind != EntryKind::kFolder) {
    Problem(problems, "cannot write %s: its folder %s does not exist", out,
            ShownPath(folder).c_str());
  }
}

bool AtEnd(FILE* file) { return std::fgetc(file) == EOF && !std::ferror(file); }

bool LooksCoded(ArchiveLayout layout, const uint8_t* head, uint64_t size) {
  uint8_t padded[16 + kBufferSlack] = {};
  uint32_t known = static_cast<uint32_t>(std::min<uint64_t>(size, 16));
  std::memcpy(padded, head, known);
  return layout == ArchiveLayout::kArcv ? SszlDeclaredSize(padded, known) != 0
                                        : IsWp16Stream(padded, known);
}

uint64_t CodableSize(ArchiveLayout layout) {
  return layout == ArchiveLayout::kArcv ? UINT32_MAX - kBufferSlack : kMaxWp16Output;
}

bool WriteSszlHeaderAt(FILE* archive, uint64_t at, uint64_t coded_size, uint32_t size) {
  uint8_t header[kSszlHeaderSize];
  SszlHeader(header, coded_size, size);
  return SeekFileTo(archive, at) && std::fwrite(header, 1, sizeof header, archive) == sizeof header;
}

void FreeCoders(Coders* coders) {
  FreeSszlEncoder(coders->sszl);
  FreeWp16Encoder(coders->wp16);
  std::free(coders->segment_input);
  coders->sszl = nullptr;
  coders->wp16 = nullptr;
  coders->segment_input = nullptr;
}

EncodeStatus CodeMember(Coders* coders, ArchiveLayout layout, const EncodeInput& input,
                        uint32_t size, const EncodeOutput& output, bool check,
                        uint64_t* stream_size) {
  if (layout == ArchiveLayout::kArcv) {
    if (coders->sszl == nullptr) coders->sszl = MakeSszlEncoder(coders->level);
    if (coders->sszl == nullptr) return EncodeStatus::kNoMemory;
    return EncodeSszlStream(coders->sszl, input, size, output, check, stream_size);
  }
  if (coders->wp16 == nullptr) coders->wp16 = MakeWp16Encoder(coders->level);
  if (coders->wp16 == nullptr) return EncodeStatus::kNoMemory;
  return EncodeWp16Stream(coders->wp16, input, size, output, check, stream_size);
}

// --- Members in segments -------------------------------------------------------------

namespace {

struct SegmentJob {
  uint8_t* coded;
  SegmentCode code;
  EncodeStatus status;
  std::string read_reason;
  // What the segment's coding read: hashes of its own bytes, of the
  // history read before them, and of its last kSegmentHistory bytes, the
  // next segment's history. The history is read twice, once as the end of
  // one segment and once before the next: a file changed in between would
  // give a stream that decodes to neither.
  uint64_t hash;
  uint64_t history_hash;
  uint64_t tail_hash;
};

struct SegmentWork {
  ArchiveLayout layout;
  SegmentSource source;
  uint32_t size;
  bool check;
  WorkLock* read_lock;  // the source is read by one job at a time
  std::vector<SegmentJob> jobs;
  // Buffers for coded segments, of SegmentBound(layout, kSegmentSize)
  // bytes, that a joined segment gave back: kept for the segments after it,
  // since memory freed and taken again per segment comes back as fresh
  // pages from the system, which cost as much as a tenth of the coding.
  WorkLock* spare_lock;
  std::vector<uint8_t*> spare;
};

uint64_t SegmentBound(ArchiveLayout layout, uint32_t length) {
  return layout == ArchiveLayout::kArcv ? SszlEncodeBound(length) : Wp16EncodeBound(length);
}

uint64_t SegmentCost(void* context, size_t) {
  SegmentWork* work = static_cast<SegmentWork*>(context);
  return kSegmentHistory + kSegmentSize + SegmentBound(work->layout, kSegmentSize);
}

// Reads segment `k` with its history and codes it into job k's buffer.
void CodeSegment(void* context, size_t k, Coders* coders) {
  SegmentWork* work = static_cast<SegmentWork*>(context);
  SegmentJob& job = work->jobs[k];
  uint64_t offset = uint64_t{k} * kSegmentSize;
  uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kSegmentSize, work->size - offset));
  uint32_t history = static_cast<uint32_t>(std::min<uint64_t>(offset, kSegmentHistory));
  uint64_t bound = SegmentBound(work->layout, length);
  if (coders->segment_input == nullptr) {
    coders->segment_input = static_cast<uint8_t*>(std::malloc(kSegmentHistory + kSegmentSize));
  }
  uint8_t* input = coders->segment_input;
  Lock(work->spare_lock);
  if (!work->spare.empty()) {
    job.coded = work->spare.back();
    work->spare.pop_back();
  }
  Unlock(work->spare_lock);
  if (job.coded == nullptr) {
    job.coded = static_cast<uint8_t*>(std::malloc(SegmentBound(work->layout, kSegmentSize)));
  }
  if (input == nullptr || job.coded == nullptr) {
    job.status = EncodeStatus::kNoMemory;
    return;
  }
  Lock(work->read_lock);
  bool read = work->source.read_at(work->source.context, offset - history, input,
                                   history + length, &job.read_reason);
  Unlock(work->read_lock);
  if (!read) {
    job.status = EncodeStatus::kReadFailed;
    return;
  }
  if (work->check) {
    uint32_t tail = std::min(length, kSegmentHistory);
    job.history_hash = HashOf(input, history);
    job.hash = HashOf(input + history, length);
    job.tail_hash = HashOf(input + history + length - tail, tail);
  }
  // The segment's items are not decoded again here: the joined stream is,
  // whole, as it is written (`check`), which also covers the joining.
  MemoryReader reader = {input, history + length};
  MemoryWriter writer = {job.coded, bound, 0};
  if (work->layout == ArchiveLayout::kArcv) {
    if (coders->sszl == nullptr) coders->sszl = MakeSszlEncoder(coders->level);
    job.status = coders->sszl == nullptr
                     ? EncodeStatus::kNoMemory
                     : EncodeSszlSegment(coders->sszl, MemoryInput(&reader), history, length, offset,
                                         MemoryOutput(&writer), false, &job.code);
  } else {
    if (coders->wp16 == nullptr) coders->wp16 = MakeWp16Encoder(coders->level);
    job.status = coders->wp16 == nullptr
                     ? EncodeStatus::kNoMemory
                     : EncodeWp16Segment(coders->wp16, MemoryInput(&reader), history, length,
                                         MemoryOutput(&writer), false, &job.code);
  }
}

// The joined stream on its way to the output, decoded again as it goes
// when there is a check, and whether the output refused bytes (the join
// fails too when a segment's bytes do not hold what its coding told).
struct CheckedOutput {
  EncodeOutput output;
  StreamCheck* check;
  bool refused;
};

bool WriteChecked(void* context, const uint8_t* bytes, size_t size) {
  CheckedOutput* checked = static_cast<CheckedOutput*>(context);
  if (checked->check != nullptr) AddToStreamCheck(checked->check, bytes, size);
  if (checked->output.write(checked->output.context, bytes, size)) return true;
  checked->refused = true;
  return false;
}

bool ReadFromFile(void* context, uint64_t offset, uint8_t* into, size_t size,
                  std::string* reason) {
  FILE* file = static_cast<FILE*>(context);
  errno = 0;
  if (ReadFileAt(file, offset, into, size)) return true;
  // No error, only the end found early: the file is shorter than it was.
  if (errno != 0 || std::ferror(file)) *reason = LastErrorReason();
  return false;
}

}  // namespace

EncodeStatus CodeMemberInSegments(Coders* coders, ArchiveLayout layout, FILE* file, uint32_t size,
                                  const EncodeOutput& output, int threads, bool check,
                                  std::string* read_reason, uint64_t* stream_size) {
  if (size <= kWholeMemberLimit) {
    // As one stream, as the workers code such members whole from memory.
    FileReader reader = {file, ""};
    EncodeStatus status = SeekFileTo(file, 0) ? CodeMember(coders, layout, EncodeInput{ReadFile, &reader},
                                                           size, output, check, stream_size)
                                              : EncodeStatus::kReadFailed;
    *read_reason = reader.reason;
    return status;
  }
  EncodeStatus status = CodeMemberInSegments(coders, layout, SegmentSource{ReadFromFile, file}, size,
                                             output, threads, check, read_reason, stream_size);
  if (status == EncodeStatus::kOk && !SeekFileTo(file, size)) {
    *read_reason = LastErrorReason();
    status = EncodeStatus::kReadFailed;
  }
  return status;
}

EncodeStatus CodeMemberInSegments(Coders* coders, ArchiveLayout layout, const SegmentSource& source,
                                  uint32_t size, const EncodeOutput& output, int threads,
                                  bool check, std::string* read_reason, uint64_t* stream_size) {
  SegmentWork work = {layout, source, size, check, MakeLock(), {}, MakeLock(), {}};
  JoinedCodec codec = layout == ArchiveLayout::kArcv ? JoinedCodec::kSszl : JoinedCodec::kWp16;
  CheckedOutput checked = {output, check ? MakeStreamCheck(codec, size, kSegmentSize) : nullptr,
                           false};
  if (work.read_lock == nullptr || work.spare_lock == nullptr || (check && checked.check == nullptr)) {
    FreeLock(work.read_lock);
    FreeLock(work.spare_lock);
    FreeStreamCheck(checked.check);
    return EncodeStatus::kNoMemory;
  }
  EncodeOutput joined_output = {WriteChecked, &checked};
  size_t count = (uint64_t{size} + kSegmentSize - 1) / kSegmentSize;
  work.jobs.assign(count, SegmentJob{nullptr, {0, 0}, EncodeStatus::kOk, "", 0, 0, 0});
  work.spare.reserve(count);  // never more buffers than segments
  // Two segments beyond those being coded: one being joined, one done
  // early; more would only hold memory.
  uint64_t budget = static_cast<uint64_t>(std::clamp(threads, 1, kMaxThreads) + 2) * SegmentCost(&work, 0);
  WorkPool* pool =
      StartWorkPool({count, SegmentCost, CodeSegment, &work, coders->level, budget}, threads);
  uint8_t header[16];
  uint32_t header_size = 0;
  if (layout == ArchiveLayout::kArcv) {
    SszlHeader(header, kSszlHeaderSize, size);
    header_size = kSszlHeaderSize;
  } else {
    StoreLe32(header, kWp16Magic);
    StoreLe32(header + 4, size);
    header_size = kWp16HeaderSize;
  }
  EncodeStatus status = output.write(output.context, header, header_size)
                            ? EncodeStatus::kOk
                            : EncodeStatus::kWriteFailed;
  SegmentJoin* join = static_cast<SegmentJoin*>(std::malloc(sizeof(SegmentJoin)));
  if (join == nullptr && status == EncodeStatus::kOk) status = EncodeStatus::kNoMemory;
  if (join != nullptr) MakeSegmentJoin(join, codec);
  for (size_t k = 0; k < count && status == EncodeStatus::kOk; ++k) {
    SegmentJob& job = work.jobs[k];
    if (pool != nullptr) {
      AwaitJob(pool, k);
    } else {
      CodeSegment(&work, k, coders);
    }
    status = job.status;
    if (status == EncodeStatus::kReadFailed) *read_reason = job.read_reason;
    if (status == EncodeStatus::kOk && check && k > 0 &&
        job.history_hash != work.jobs[k - 1].tail_hash) {
      status = EncodeStatus::kReadFailed;  // changed while it was packed
      read_reason->clear();
    }
    if (status == EncodeStatus::kOk && !JoinSegment(join, job.coded, job.code, joined_output)) {
      status = checked.refused ? EncodeStatus::kWriteFailed : EncodeStatus::kMismatch;
    }
    if (job.coded != nullptr) {
      Lock(work.spare_lock);
      work.spare.push_back(job.coded);
      Unlock(work.spare_lock);
      job.coded = nullptr;
    }
    if (pool != nullptr) ReleaseJob(pool, k);
    TellPackProgress(std::min<uint64_t>(size, (uint64_t{k} + 1) * kSegmentSize));
  }
  if (status == EncodeStatus::kOk && !FinishSegmentJoin(join, joined_output)) {
    status = EncodeStatus::kWriteFailed;
  }
  StopWorkPool(pool);
  if (status == EncodeStatus::kOk && check) {
    // The joined stream, decoded as a reader will, against the segments'
    // input: the joining is checked as the segments' coding was.
    std::vector<uint64_t> decoded;
    bool whole = EndStreamCheck(checked.check, &decoded);
    bool same = whole && decoded.size() == count;
    for (size_t k = 0; same && k < count; ++k) same = decoded[k] == work.jobs[k].hash;
    if (!same) status = EncodeStatus::kMismatch;
  }
  FreeStreamCheck(checked.check);
  for (SegmentJob& job : work.jobs) std::free(job.coded);
  for (uint8_t* coded : work.spare) std::free(coded);
  FreeLock(work.read_lock);
  FreeLock(work.spare_lock);
  if (join != nullptr) *stream_size = header_size + join->written;
  std::free(join);
  return status;
}

std::string EncodeFailure(EncodeStatus status, const std::string& path,
                          const std::string& read_reason, const std::string& out,
                          const std::string& write_reason) {
  switch (status) {
    case EncodeStatus::kOk:
      break;
    case EncodeStatus::kNoMemory:
      return Describe("not enough memory to code %s", path);
    case EncodeStatus::kReadFailed:
      return read_reason.empty() ? Describe("%s changed while it was packed", path)
                                 : Describe("cannot read %s: %s", path, read_reason);
    case EncodeStatus::kWriteFailed:
      return Describe("cannot write %s: %s", out,
                      write_reason.empty() ? LastErrorReason() : write_reason);
    case EncodeStatus::kMismatch:
      return Describe("internal error: %s does not decode back to itself", path);
  }
  return "";
}

// --- The workers -----------------------------------------------------------------

enum class JobState { kWaiting, kRunning, kDone };

struct WorkPool {
  PoolWork work;
  std::vector<JobState> states;
  std::vector<uint64_t> costs;
  WorkLock* lock;
  std::vector<WorkerThread*> threads;
  size_t next = 0;    // the next job to claim
  uint64_t held = 0;  // memory held by claimed jobs not yet released
  bool stop = false;
};

namespace {

void RunWorker(void* context) {
  WorkPool* pool = static_cast<WorkPool*>(context);
  Coders coders;
  coders.level = pool->work.level;
  Lock(pool->lock);
  while (!pool->stop && pool->next < pool->states.size()) {
    size_t job = pool->next;
    // A job takes its share when nothing is held or it fits beside what is;
    // otherwise the worker waits for others to end first.
    uint64_t cost = pool->costs[job];
    if (pool->held > 0 && pool->held + cost > pool->work.budget) {
      WaitForChange(pool->lock);
      continue;
    }
    pool->held += cost;
    ++pool->next;
    pool->states[job] = JobState::kRunning;
    Unlock(pool->lock);
    pool->work.run(pool->work.context, job, &coders);
    Lock(pool->lock);
    pool->states[job] = JobState::kDone;
    AnnounceChange(pool->lock);
  }
  Unlock(pool->lock);
  FreeCoders(&coders);
}

}  // namespace

WorkPool* StartWorkPool(const PoolWork& work, int threads) {
  threads = std::min({threads, kMaxThreads, static_cast<int>(std::min<size_t>(work.count, 64))});
  if (threads < 2) return nullptr;
  WorkLock* lock = MakeLock();
  if (lock == nullptr) return nullptr;
  WorkPool* pool = new WorkPool;
  pool->work = work;
  pool->states.assign(work.count, JobState::kWaiting);
  for (size_t k = 0; k < work.count; ++k) pool->costs.push_back(work.cost(work.context, k));
  pool->lock = lock;
  for (int k = 0; k < threads; ++k) {
    WorkerThread* thread = StartThread(RunWorker, pool);
    if (thread == nullptr) break;  // fewer threads: the main one does the rest
    pool->threads.push_back(thread);
  }
  if (pool->threads.empty()) {
    FreeLock(lock);
    delete pool;
    return nullptr;
  }
  return pool;
}

void AwaitJob(WorkPool* pool, size_t job) {
  Lock(pool->lock);
  while (pool->states[job] != JobState::kDone) WaitForChange(pool->lock);
  Unlock(pool->lock);
}

void ReleaseJob(WorkPool* pool, size_t job) {
  Lock(pool->lock);
  pool->held -= pool->costs[job];
  AnnounceChange(pool->lock);
  Unlock(pool->lock);
}

void StopWorkPool(WorkPool* pool) {
  if (pool == nullptr) return;
  Lock(pool->lock);
  pool->stop = true;
  AnnounceChange(pool->lock);
  Unlock(pool->lock);
  for (WorkerThread* thread : pool->threads) JoinThread(thread);
  FreeLock(pool->lock);
  delete pool;
}
