#include "cli/extract.h"

#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "platform/console.h"
#include "common/messages.h"
#include "platform/files.h"

namespace {

// A member's path below the destination as `stream` shows it: the prefix as
// typed, the member's name as its file is named.
std::string ShownMemberPath(const OutputPath& path, StandardStream stream) {
  std::string prefix(path.text, path.name_start);
  return Shown(prefix.c_str(), TextKind::kPath, stream) +
         Shown(path.text + path.name_start, TextKind::kName, stream);
}

// The destination that could not be made or opened is told once: the
// same reason would stand for every member.
bool g_destination_told = false;

// A member's console line, made of the texts as its steps are told:
// "<path>. <n> bytes", then " -> <m> bytes." when decoded or "." when
// stored, then "ok"; or an error text, after a "." that closes the size
// part when it was not told, so that every line reads
// "<path>. <n> bytes[ -> <m> bytes].<end>".
void BeginLine(void*, const MemberPlan& plan) {
  PrintOut(MSG_MEMBER, ShownMemberPath(plan.path, StandardStream::kOutput).c_str(),
           plan.stored_size);
}

void SizePart(void*, const MemberPlan& plan, bool decoded) {
  if (decoded) {
    PrintOut(MSG_DECODED, plan.decoded_size);
  } else {
    PrintOut(MSG_STORED);
  }
}

void EndLineOk(void*, const MemberPlan&) { PrintOut(MSG_OK); }

// The line ends with kobrex's text; the system's reason, where it gave one,
// follows on standard error.
void EndLineWithError(void*, const MemberPlan& plan, MemberFate fate, bool after_size_part,
                      const OutputFailure& why) {
  if (!after_size_part) PrintOut(MSG_STORED);
  const char* format = MemberFateMessage(fate);
  if (fate == MemberFate::kOpenFailed || fate == MemberFate::kWriteFailed) {
    PrintOut(format, ShownMemberPath(plan.path, StandardStream::kOutput).c_str());
  } else {
    PrintOut(format, plan.size_shown);
  }
  if (why.reason == nullptr) return;
  if (why.at_destination) {
    if (g_destination_told) return;
    g_destination_told = true;
    std::string prefix(plan.path.text, plan.path.name_start);
    PrintErr("kobrex: %s: %s\n", Shown(prefix.c_str(), TextKind::kPath, StandardStream::kError).c_str(),
             Shown(why.reason, TextKind::kPath, StandardStream::kError).c_str());
    return;
  }
  PrintErr("kobrex: %s: %s\n", ShownMemberPath(plan.path, StandardStream::kError).c_str(),
           Shown(why.reason, TextKind::kPath, StandardStream::kError).c_str());
}

void PrintArchiveError(void*, const char* format, int32_t value) { PrintOut(format, value); }

const ExtractionReport kLines = {BeginLine, SizePart,          EndLineOk,
                                 EndLineWithError, PrintArchiveError, nullptr};

}  // namespace

void DestinationWasTold() { g_destination_told = true; }

int ExtractArchiveFile(const char* target_file, const char* prefix, bool show_banner) {
  if (show_banner) PrintOut(MSG_BANNER);
  if (target_file[0] == '\0') {
    PrintOut(MSG_USAGE);
    PrintOut(MSG_USAGE_TARGET);
    PrintOut(MSG_USAGE_DEST);
    return kExitUsage;
  }

  std::string reason;
  FILE* file = OpenFileForReading(target_file, &reason);
  if (file == nullptr) {
    PrintOut(MSG_OPEN_FAILED, Shown(target_file, TextKind::kPath).c_str());
    PrintErr("kobrex: %s: %s\n", Shown(target_file, TextKind::kPath, StandardStream::kError).c_str(),
             Shown(reason.c_str(), TextKind::kPath, StandardStream::kError).c_str());
    return kExitFailure;
  }
  PrintOut(MSG_EXTRACT, Shown(target_file, TextKind::kPath).c_str(),
           Shown(prefix, TextKind::kPath).c_str());

  int status = kExitSuccess;
  uint64_t file_size = 0;
  Recognition recognition;
  if (!RecognizeArchiveFile(file, &file_size, &recognition)) {
    PrintOut(MSG_READ_FAILED);
    status = kExitFailure;
  } else {
    bool complete = false;
    if (recognition.layout == ArchiveLayout::kUnknown) {
      PrintOut(MSG_UNKNOWN_FORMAT, Shown(target_file, TextKind::kPath).c_str());
    } else {
      complete = ExtractArchive(file, recognition, prefix, kLines);
    }
    if (!complete) status = kExitFailure;
  }
  std::fclose(file);
  return status;
}
