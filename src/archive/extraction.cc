#include "archive/extraction.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "archive/member_data.h"
#include "codec/buffers.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "platform/output_thread.h"
#include "platform/path_bytes.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

// Keeps the system's reason for the failure just seen.
void KeepReason(MemberOutput* output) {
  std::string reason = LastSystemReason();
  // Cut, when it must be, before a character's first byte (UTF-8), never
  // inside one.
  size_t length = reason.size();
  if (length >= sizeof output->reason) {
    length = sizeof output->reason - 1;
    while (length > 0 && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(output->reason, reason.data(), length);
  output->reason[length] = '\0';
}

// Writes to the member's file, keeping the reason of a failure, and tells
// how far it has come.
bool WriteMemberFile(void* context, const uint8_t* bytes, size_t size) {
  MemberOutput* output = static_cast<MemberOutput*>(context);
  if (std::fwrite(bytes, 1, size, output->file) != size) {
    KeepReason(output);
    return false;
  }
  output->done += size;
  if (output->report != nullptr && output->report->progress != nullptr) {
    output->report->progress(output->report->context, *output->plan, output->done);
  }
  return true;
}

ByteSink MemberSink(MemberOutput* output) { return {WriteMemberFile, output}; }

// Temporary files are named "~kb", twelve random hex digits and ".tmp" in
// the member's folder, or "~" and fewer digits where whole paths reach the
// system and that long a name would not fit kMaxPath. The digits are
// random, so that no archive can foresee them (members named like every
// name a process could try would otherwise fail every member after them);
// a name that exists already is never touched, another is tried instead.
constexpr int kTempNameAttempts = 256;
constexpr size_t kLongTempName = 19;  // "~kbXXXXXXXXXXXX.tmp"

// The temporary name for `number` that takes at most `room` bytes (1 or
// more) after the folder's path.
void MakeTempName(uint64_t number, size_t room, char* name) {
  const uint64_t twelve_digits = (uint64_t{1} << 48) - 1;
  if (room >= kLongTempName) {
    std::snprintf(name, kTempNameSize, "~kb%012llx.tmp",
                  static_cast<unsigned long long>(number & twelve_digits));
    return;
  }
  int digits = room > 13 ? 12 : static_cast<int>(room - 1);
  std::snprintf(name, kTempNameSize, "~%012llx", static_cast<unsigned long long>(number & twelve_digits));
  std::memmove(name + 1, name + 1 + (12 - digits), static_cast<size_t>(digits) + 1);
}

// Closes the member's folders, deepest first, removing those made for it
// when `remove_made`.
void CloseMemberFolders(MemberOutput* output, bool remove_made) {
  while (output->depth > 0) {
    size_t k = --output->depth;
    CloseOutputFolder(&output->folders[k]);
    if (remove_made && k > 0 && output->made[k]) {
      RemoveMadeFolder(output->folders[k - 1], output->folder_names[k]);
    }
  }
}

OutputFailure Why(const MemberOutput& output) {
  return {output.reason[0] != '\0' ? output.reason : nullptr, output.at_destination};
}

// Opens the member's output, telling a failure, or that what stands at
// its path is kept (its fate then kKept, for the caller).
bool BeginMemberOutput(const MemberPlan& plan, const ExtractionReport& report, bool keep_existing,
                       MemberOutput* output, MemberFate* fate) {
  Standing standing = Standing::kNothing;
  *fate = OpenMemberOutput(plan.path, keep_existing, output, &standing);
  if (*fate == MemberFate::kUnpack) return true;
  if (*fate == MemberFate::kKept) {
    if (report.kept != nullptr) report.kept(report.context, plan, standing);
  } else {
    report.failed(report.context, plan, *fate, false, Why(*output));
  }
  return false;
}

// Ends the member after its data: failed when the archive could not be
// read, else its file closed, moved into place and told.
bool EndMemberData(DataResult result, MemberOutput* output, const MemberPlan& plan, bool decoded,
                   const ExtractionReport& report);

}  // namespace

MemberFate OpenMemberOutput(const OutputPath& path, bool keep_existing, MemberOutput* output,
                            Standing* standing) {
  output->file = nullptr;
  output->keep_existing = keep_existing;
  output->report = nullptr;
  output->plan = nullptr;
  output->done = 0;
  output->depth = 0;
  output->file_name = nullptr;
  output->temp_name[0] = '\0';
  output->reason[0] = '\0';
  output->at_destination = false;
  std::strcpy(output->names, path.text + path.name_start);

  char prefix[kMaxPathBytes];  // the prefix is below kMaxPath, so below this
  std::memcpy(prefix, path.text, path.name_start);
  prefix[path.name_start] = '\0';
  if (!OpenDestinationFolder(prefix, &output->folders[0])) {
    KeepReason(output);
    output->at_destination = true;
    return MemberFate::kOpenFailed;
  }
  output->made[0] = false;
  output->depth = 1;

  // The folders of the name, each opened inside the one before.
  char* component = output->names;
  for (char* end; (end = FindSeparator(component)) != nullptr; component = end + 1) {
    *end = '\0';
    if (*component == '\0') continue;  // two separators in a row: the same folder
    FolderStep step = output->depth < kMaxMemberFolders
                          ? OpenMemberFolder(output->folders[output->depth - 1], component,
                                             &output->folders[output->depth])
                          : FolderStep::kFailed;
    if (step == FolderStep::kLink || step == FolderStep::kFailed) {
      if (step == FolderStep::kFailed) KeepReason(output);
      DiscardMemberOutput(output);
      return step == FolderStep::kLink ? MemberFate::kBadName : MemberFate::kOpenFailed;
    }
    output->folder_names[output->depth] = component;
    output->made[output->depth] = step == FolderStep::kMade;
    ++output->depth;
  }
  output->file_name = component;
  if (keep_existing) {
    *standing = WhatStandsAt(output->folders[output->depth - 1], component);
    if (*standing != Standing::kNothing) {
      DiscardMemberOutput(output);
      return MemberFate::kKept;
    }
  }

  // The temporary file, in the member's folder, under a name no longer than
  // the room the member's own name leaves.
  size_t folder_length = PathLength(prefix) + static_cast<size_t>(component - output->names);
  // On Linux each name is made relative to its folder: only the file
  // system's own limit counts, which the long name is far below.
  size_t room = kWholePathsReachTheSystem ? kMaxPath - 1 - folder_length  // 1 or more
                                          : kLongTempName;
  // From a random start, one name after another: where the room leaves
  // only a few names (one digit, or none), every one of them is tried.
  uint64_t start = RandomNumber();
  bool taken = true;
  for (int attempt = 0; attempt < kTempNameAttempts && taken; ++attempt) {
    MakeTempName(start + static_cast<uint64_t>(attempt), room, output->temp_name);
    output->file =
        CreateTemporaryFile(output->folders[output->depth - 1], output->temp_name, &taken);
    if (output->file != nullptr) return MemberFate::kUnpack;
  }
  if (taken) {
    std::snprintf(output->reason, sizeof output->reason, "every temporary name tried was taken");
  } else {
    KeepReason(output);
  }
  output->temp_name[0] = '\0';
  DiscardMemberOutput(output);
  // Every name tried was taken: no file could be opened for writing.
  return taken ? MemberFate::kWriteFailed : MemberFate::kOpenFailed;
}

bool FinishMemberOutput(MemberOutput* output, const MemberPlan& plan, bool decoded, bool written,
                        const ExtractionReport& report) {
  report.written(report.context, plan, decoded);
  bool closed = CloseTemporaryFile(output->file);
  if (written && !closed) KeepReason(output);
  output->file = nullptr;
  // The move and its report go together: a signal that ends the run after
  // the member is in place finds its line written, unless standard output
  // could not take it then (a reader that stopped reading): the line is
  // then given up, and the run ends without waiting for it.
  HoldEndingSignals();
  const OutputFolder& folder = output->folders[output->depth - 1];
  Moved moved = written && closed ? MoveTemporaryFile(folder, output->temp_name, output->file_name,
                                                      !output->keep_existing)
                                  : Moved::kFailed;
  if (written && closed && moved == Moved::kFailed) KeepReason(output);
  if (moved == Moved::kMoved) {
    output->temp_name[0] = '\0';
    KeepMadeFolders();
    report.placed(report.context, plan);
  }
  ReleaseEndingSignals();
  if (moved == Moved::kNameTaken) {
    // Something came to the member's path while it was written: kept.
    Standing standing = WhatStandsAt(folder, output->file_name);
    DiscardMemberOutput(output);
    if (report.kept != nullptr) report.kept(report.context, plan, standing);
    return true;
  }
  if (moved != Moved::kMoved) {
    DiscardMemberOutput(output);
    report.failed(report.context, plan, MemberFate::kWriteFailed, true, Why(*output));
    return false;
  }
  CloseMemberFolders(output, false);
  return true;
}

void DiscardMemberOutput(MemberOutput* output) {
  if (output->file != nullptr) {
    CloseTemporaryFile(output->file);
    output->file = nullptr;
  }
  if (output->temp_name[0] != '\0') {
    RemoveTemporaryFile(output->folders[output->depth - 1], output->temp_name);
    output->temp_name[0] = '\0';
  }
  // The folders made for this member, deepest first; any that holds
  // something else stays.
  CloseMemberFolders(output, true);
}

namespace {

bool EndMemberData(DataResult result, MemberOutput* output, const MemberPlan& plan, bool decoded,
                   const ExtractionReport& report) {
  if (result == DataResult::kReadFailed) {
    DiscardMemberOutput(output);
    report.failed(report.context, plan, MemberFate::kReadFailed, false, {nullptr, false});
    return false;
  }
  return FinishMemberOutput(output, plan, decoded, result == DataResult::kComplete, report);
}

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

// One extraction: how it is told, and what it takes.
struct Extraction {
  const ExtractionReport* report;
  const ExtractionChoices* choices;
};

struct StagedMember {
  MemberPlan plan;
  const Extraction* extraction;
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

// On the output thread: the member's report and file, as the main thread
// would make them after decoding straight into the file.
void WriteStagedMember(void* context) {
  StagedMember* staged = static_cast<StagedMember*>(context);
  const MemberPlan& plan = staged->plan;
  const ExtractionReport& report = *staged->extraction->report;
  report.begin(report.context, plan);
  MemberOutput output;
  MemberFate fate;
  if (!BeginMemberOutput(plan, report, staged->extraction->choices->keep_existing, &output,
                         &fate)) {
    if (fate != MemberFate::kKept) g_staged_failed = true;
    return;
  }
  DataResult result = staged->result;
  if (result == DataResult::kComplete) {
    ByteSink sink = MemberSink(&output);
    if (!sink.write(sink.context, staged->data, staged->size)) result = DataResult::kWriteFailed;
  }
  if (!EndMemberData(result, &output, plan, true, report)) g_staged_failed = true;
}

void StageMember(const MemberPlan& plan, MemberBytes* bytes, const Extraction& extraction) {
  // Used last kStagedBuffers members ago: RunOutputJob has returned since
  // the job given kOutputJobQueue jobs after that one, so it has ended.
  StagedMember* staged = &g_staged[g_next_staged];
  g_next_staged = (g_next_staged + 1) % kStagedBuffers;
  staged->plan = plan;
  staged->extraction = &extraction;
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

// The member's decoded bytes from `bytes` to `sink`.
DataResult DecodeOrCopy(const MemberPlan& plan, MemberBytes* bytes, FILE* file,
                        const ByteSink& sink) {
  switch (plan.codec) {
    case MemberCodec::kSszl:
      return DecodeSszlMember(bytes, plan.decoded_size, sink);
    case MemberCodec::kWp16:
      return DecodeWp16Member(bytes, plan.decoded_size, sink);
    case MemberCodec::kStored:
      break;
  }
  return CopyStoredMember(bytes, file, sink);
}

// A member's bytes on their way to standard output, told as they go.
struct StandardOutputMember {
  const ExtractionReport* report;
  const MemberPlan* plan;
  uint64_t done;
};

bool WriteToStandardOutput(void* context, const uint8_t* bytes, size_t size) {
  StandardOutputMember* member = static_cast<StandardOutputMember*>(context);
  if (!WriteOutBytes(bytes, size)) return false;
  member->done += size;
  if (member->report->progress != nullptr) {
    member->report->progress(member->report->context, *member->plan, member->done);
  }
  return true;
}

// A member to standard output: refused ones write nothing there.
bool ExtractToStandardOutput(const MemberPlan& plan, MemberBytes* bytes,
                             const ExtractionReport& report) {
  report.begin(report.context, plan);
  if (plan.fate != MemberFate::kUnpack) {
    report.failed(report.context, plan, plan.fate, false, {nullptr, false});
    return false;
  }
  StandardOutputMember member = {&report, &plan, 0};
  ByteSink sink = {WriteToStandardOutput, &member};
  DataResult result = DecodeOrCopy(plan, bytes, nullptr, sink);
  if (result == DataResult::kComplete) {
    report.written(report.context, plan, plan.codec != MemberCodec::kStored);
    report.placed(report.context, plan);
    return true;
  }
  bool after_written = result == DataResult::kWriteFailed;
  if (after_written) report.written(report.context, plan, plan.codec != MemberCodec::kStored);
  MemberFate fate = after_written ? MemberFate::kWriteFailed : MemberFate::kReadFailed;
  report.failed(report.context, plan, fate, after_written, {nullptr, false});
  return false;
}

// Coded members too large to stage are decoded a window at a time, each
// full window written out by the window writer, a thread of its own, while
// the next is decoded: such a member costs about the larger of its
// decoding and its writing, not their sum. The windows are lent round a
// ring of kLentWindows, so that one is decoded into while up to two wait
// for or are in the writer's hands; the memory stays that (about 3 MiB),
// whatever the members' sizes. Windows of a MiB wake the other thread
// once per MiB: smaller ones cost more in wakings than they gain. The member's file is opened before, and
// closed, moved and told after, on the main thread, as for any other
// member; the writer only writes. A write that fails keeps its reason for
// the member and stops the decoding at the next window.
constexpr int kLentWindows = 3;
constexpr size_t kLentWindowCapacity = 1u << 20;

struct WindowWriter {
  WorkLock* lock;
  WorkerThread* thread;
  uint8_t* windows[kLentWindows];
  // Window k carries the bytes of every kLentWindows-th job from k on.
  const uint8_t* job_bytes[kLentWindows];
  size_t job_sizes[kLentWindows];
  uint64_t given;  // jobs given, and of those, ended
  uint64_t ended;
  bool quit;  // no more jobs: the thread ends
  // The member being written (its file, the reason of a failure, and
  // output->done), and whether a write of it failed: its later jobs end
  // unwritten.
  MemberOutput* output;
  bool failed;
};
WindowWriter* g_window_writer = nullptr;
bool g_window_writer_failed = false;  // none could be had: members are done on one thread

void RunWindowWriter(void* context) {
  WindowWriter* writer = static_cast<WindowWriter*>(context);
  Lock(writer->lock);
  for (;;) {
    while (writer->ended == writer->given && !writer->quit) WaitForChange(writer->lock);
    if (writer->ended == writer->given) break;
    size_t k = static_cast<size_t>(writer->ended % kLentWindows);
    const uint8_t* bytes = writer->job_bytes[k];
    size_t size = writer->job_sizes[k];
    MemberOutput* output = writer->output;
    bool write = !writer->failed;
    Unlock(writer->lock);
    // The reason is this thread's, kept before the main thread can see the
    // failure.
    bool written = write && std::fwrite(bytes, 1, size, output->file) == size;
    if (write && !written) KeepReason(output);
    Lock(writer->lock);
    if (written) output->done += size;
    if (write && !written) writer->failed = true;
    ++writer->ended;
    AnnounceChange(writer->lock);
  }
  Unlock(writer->lock);
}

void FreeWindowWriter(WindowWriter* writer) {
  FreeLock(writer->lock);
  std::free(writer->windows[0]);
  std::free(writer);
}

// The window writer, started for the first member that needs it and kept
// for the run; null where the member is to be done on one thread (one
// processor, or no thread or memory to be had).
WindowWriter* TheWindowWriter() {
  if (g_window_writer != nullptr || g_window_writer_failed) return g_window_writer;
  g_window_writer_failed = true;
  // On one processor the two threads could only take turns.
  if (ProcessorCount() < 2) return nullptr;
  WindowWriter* writer = static_cast<WindowWriter*>(std::calloc(1, sizeof(WindowWriter)));
  if (writer == nullptr) return nullptr;
  const size_t window_size = kHistory + kLentWindowCapacity + kBufferSlack;
  writer->windows[0] = static_cast<uint8_t*>(std::malloc(window_size * kLentWindows));
  writer->lock = MakeLock();
  if (writer->windows[0] == nullptr || writer->lock == nullptr) {
    FreeWindowWriter(writer);
    return nullptr;
  }
  for (int k = 1; k < kLentWindows; ++k) writer->windows[k] = writer->windows[k - 1] + window_size;
  writer->thread = StartThread(RunWindowWriter, writer);
  if (writer->thread == nullptr) {
    FreeWindowWriter(writer);
    return nullptr;
  }
  g_window_writer = writer;
  g_window_writer_failed = false;
  return writer;
}

// Ends the window writer's thread and frees what it had, at the end of an
// extraction: nothing is left running or held after it.
void EndWindowWriter() {
  WindowWriter* writer = g_window_writer;
  if (writer == nullptr) return;
  Lock(writer->lock);
  writer->quit = true;
  AnnounceChange(writer->lock);
  Unlock(writer->lock);
  JoinThread(writer->thread);
  FreeWindowWriter(writer);
  g_window_writer = nullptr;
}

// What a member decoded into the writer's windows tells its report of.
struct WindowedMember {
  WindowWriter* writer;
  const ExtractionReport* report;
  const MemberPlan* plan;
  uint64_t told;  // bytes last told as written
};

// Gives the full window to the writer and lends the next once the writer
// is done with it; null once a write of the member failed.
uint8_t* GiveWindow(void* context, const uint8_t* bytes, size_t size) {
  WindowedMember* member = static_cast<WindowedMember*>(context);
  WindowWriter* writer = member->writer;
  Lock(writer->lock);
  size_t k = static_cast<size_t>(writer->given % kLentWindows);
  writer->job_bytes[k] = bytes;
  writer->job_sizes[k] = size;
  ++writer->given;
  AnnounceChange(writer->lock);
  // The next window was lent kLentWindows jobs ago: its job must be over.
  while (writer->given - writer->ended >= kLentWindows && !writer->failed) {
    WaitForChange(writer->lock);
  }
  bool failed = writer->failed;
  uint64_t done = writer->output->done;
  uint8_t* next = writer->windows[writer->given % kLentWindows];
  Unlock(writer->lock);
  const ExtractionReport& report = *member->report;
  if (!failed && done != member->told && report.progress != nullptr) {
    report.progress(report.context, *member->plan, done);
    member->told = done;
  }
  return failed ? nullptr : next;
}

// Returns once every window given is written (or dropped after a failure);
// false when a write of the member failed.
bool AwaitWindows(WindowWriter* writer) {
  Lock(writer->lock);
  while (writer->ended != writer->given) WaitForChange(writer->lock);
  bool failed = writer->failed;
  Unlock(writer->lock);
  return !failed;
}

// After the last window: the rest of the member written by the main thread
// once the writer is done, straight to the file.
struct MemberRest {
  WindowedMember* member;
  MemberOutput* output;
  bool awaited;
};

bool WriteMemberRest(void* context, const uint8_t* bytes, size_t size) {
  MemberRest* rest = static_cast<MemberRest*>(context);
  if (!rest->awaited) {
    rest->awaited = true;
    if (!AwaitWindows(rest->member->writer)) return false;
  }
  if (!WriteMemberFile(rest->output, bytes, size)) return false;
  rest->member->told = rest->output->done;  // WriteMemberFile told it
  return true;
}

// Decodes the coded member into the writer's windows, written to its open
// output by the writer.
DataResult DecodeBesideWriter(WindowWriter* writer, const MemberPlan& plan, MemberBytes* bytes,
                              MemberOutput* output, const ExtractionReport& report) {
  Lock(writer->lock);
  writer->output = output;
  writer->failed = false;
  uint8_t* first = writer->windows[writer->given % kLentWindows];
  Unlock(writer->lock);
  WindowedMember member = {writer, &report, &plan, 0};
  MemberRest rest = {&member, output, false};
  LentWindows windows = {first, kLentWindowCapacity, GiveWindow, &member,
                         {WriteMemberRest, &rest}};
  DataResult result =
      DecodeIntoLentWindows(plan.codec == MemberCodec::kSszl, bytes, plan.decoded_size, windows);
  // Nothing of the member is left in the writer's hands once it ends, nor
  // its failure for the next member.
  if (!AwaitWindows(writer) && result == DataResult::kComplete) result = DataResult::kWriteFailed;
  Lock(writer->lock);
  writer->output = nullptr;
  Unlock(writer->lock);
  // What the last windows wrote is told too, also when the member then
  // fails, as a member written as it is decoded tells every write: a
  // failure seen by the rest's first write, or by GiveWindow, leaves the
  // windows written since the last told.
  if (output->done != member.told && report.progress != nullptr) {
    report.progress(report.context, plan, output->done);
  }
  return result;
}

bool ExtractMember(void* context, const MemberPlan& plan, MemberBytes* bytes) {
  const Extraction& extraction = *static_cast<const Extraction*>(context);
  const ExtractionReport& report = *extraction.report;
  if (extraction.choices->to_standard_output) return ExtractToStandardOutput(plan, bytes, report);
  if (extraction.choices->use_output_thread && plan.fate == MemberFate::kUnpack &&
      plan.codec != MemberCodec::kStored && plan.decoded_size <= kStagedCapacity && CanStage()) {
    // Whether it came out is known once written: ExtractArchive tells.
    StageMember(plan, bytes, extraction);
    return true;
  }
  if (extraction.choices->use_output_thread) WaitForOutputJob();
  report.begin(report.context, plan);
  if (plan.fate != MemberFate::kUnpack) {
    report.failed(report.context, plan, plan.fate, false, {nullptr, false});
    return false;
  }
  // The temporary file is invisible until it is moved into place, so it is
  // written while decoding: the member still appears only once complete.
  MemberOutput output;
  MemberFate fate;
  if (!BeginMemberOutput(plan, report, extraction.choices->keep_existing, &output, &fate)) {
    return fate == MemberFate::kKept;
  }
  output.report = &report;
  output.plan = &plan;
  WindowWriter* writer = extraction.choices->use_output_thread && plan.codec != MemberCodec::kStored
                             ? TheWindowWriter()
                             : nullptr;
  ByteSink sink = MemberSink(&output);
  DataResult result = writer != nullptr ? DecodeBesideWriter(writer, plan, bytes, &output, report)
                                        : DecodeOrCopy(plan, bytes, output.file, sink);
  return EndMemberData(result, &output, plan, plan.codec != MemberCodec::kStored, report);
}

bool WantedMember(void* context, const MemberPlan& plan) {
  const ExtractionChoices& choices = *static_cast<const Extraction*>(context)->choices;
  return choices.wanted(choices.context, plan);
}

void TellArchiveError(void* context, const char* format, int32_t value) {
  const ExtractionReport& report = *static_cast<const Extraction*>(context)->report;
  report.archive_error(report.context, format, value);
}

}  // namespace

bool ExtractArchive(FILE* file, const Recognition& recognition, const char* prefix,
                    const ExtractionReport& report, const ExtractionChoices& choices) {
  Extraction extraction = {&report, &choices};
  MemberAction action = {ExtractMember, TellArchiveError, &extraction};
  if (choices.wanted != nullptr) action.wanted = WantedMember;
  bool complete = WalkArchive(file, recognition, prefix, action);
  EndWindowWriter();
  if (!choices.use_output_thread) return complete;
  // Some members are still being written when the walk ends; a staged
  // member that did not come out after all counts here.
  WaitForOutputJob();
  if (g_staged_failed) complete = false;
  g_staged_failed = false;
  return complete;
}
