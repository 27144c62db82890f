#include "cli/extract.h"

#include <cstdio>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "platform/console.h"
#include "common/messages.h"
#include "platform/files.h"

namespace {

// A member's console line, made of the texts as its steps are told:
// "<path>. <n> bytes", then " -> <m> bytes." when decoded or "." when
// stored, then "ok"; or an error text, after a "." that closes the size
// part when it was not told, so that every line reads
// "<path>. <n> bytes[ -> <m> bytes].<end>".
void BeginLine(void*, const MemberPlan& plan) {
  PrintOut(MSG_MEMBER, plan.path.text, plan.stored_size);
}

void SizePart(void*, const MemberPlan& plan, bool decoded) {
  if (decoded) {
    PrintOut(MSG_DECODED, plan.decoded_size);
  } else {
    PrintOut(MSG_STORED);
  }
}

void EndLineOk(void*, const MemberPlan&) { PrintOut(MSG_OK); }

void EndLineWithError(void*, const MemberPlan& plan, MemberFate fate, bool after_size_part) {
  if (!after_size_part) PrintOut(MSG_STORED);
  const char* format = MemberFateMessage(fate);
  if (fate == MemberFate::kOpenFailed || fate == MemberFate::kWriteFailed) {
    PrintOut(format, plan.path.text);
  } else {
    PrintOut(format, plan.size_shown);
  }
}

void PrintArchiveError(void*, const char* format, int32_t value) { PrintOut(format, value); }

const ExtractionReport kLines = {BeginLine, SizePart,          EndLineOk,
                                 EndLineWithError, PrintArchiveError, nullptr};

}  // namespace

int ExtractArchiveFile(const char* target_file, const char* prefix, bool show_banner) {
  if (show_banner) PrintOut(MSG_BANNER);
  if (target_file[0] == '\0') {
    PrintOut(MSG_USAGE);
    PrintOut(MSG_USAGE_TARGET);
    PrintOut(MSG_USAGE_DEST);
    return kExitUsage;
  }

  FILE* file = OpenFileForReading(target_file);
  if (file == nullptr) {
    PrintOut(MSG_OPEN_FAILED, target_file);
    return kExitFailure;
  }
  PrintOut(MSG_EXTRACT, target_file, prefix);

  int status = kExitSuccess;
  uint64_t file_size = 0;
  Recognition recognition;
  if (!RecognizeArchiveFile(file, &file_size, &recognition)) {
    PrintOut(MSG_READ_FAILED);
    status = kExitFailure;
  } else {
    bool complete = false;
    if (recognition.layout == ArchiveLayout::kUnknown) {
      PrintOut(MSG_UNKNOWN_FORMAT, target_file);
    } else {
      complete = ExtractArchive(file, recognition, prefix, kLines);
    }
    if (!complete) status = kExitFailure;
  }
  std::fclose(file);
  return status;
}
