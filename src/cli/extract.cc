#include "cli/extract.h"

#include <cstdio>

#include "archive/archive.h"
#include "platform/console.h"
#include "common/messages.h"
#include "platform/files.h"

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
      complete = WalkArchive(file, recognition, prefix, kExtractAction);
      complete = EndExtraction() && complete;
    }
    if (!complete) status = kExitFailure;
  }
  std::fclose(file);
  return status;
}
