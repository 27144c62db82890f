// kobrex <target_file> [dest_dir]: unpacks one archive into dest_dir.
//
// Arguments after dest_dir are ignored. On Windows relative paths are taken
// relative to the folder of the executable, which start-up makes the working
// directory before anything else; on Linux relative to the folder the
// program was started in, as for every other command.
#include <cstdio>
#include <string>

#include "cli/extract.h"
#include "platform/console.h"
#include "common/messages.h"
#include "cli/startup.h"
#include "common/max_path.h"
#include "platform/ending.h"
#include "platform/member_output.h"
#include "platform/process.h"

namespace {

int Run(int argc, char** argv) {
  ProgramArguments arguments;
  LoadProgramArguments(argc, argv, &arguments);
  char program_folder[kMaxPathBytes];
  bool folder_entered = !kStartsInProgramFolder || EnterProgramFolder(program_folder);
  InstallEndingHandler();
  ChooseOutputEncoding();
  if (OutputShowsEachPrint()) SetOutputMode(OutputMode::kAtOnce);
  const char* target_file = arguments.count >= 2 ? arguments.values[1] : "";
  const char* dest_dir = arguments.count >= 3 ? arguments.values[2] : "";

  // Checked before anything is opened or made: an argument with a character
  // the code page lacks would name another file than the one typed; so
  // would a relative path taken from a program folder that could not be
  // entered; a folder name that Windows would change would be made under
  // another name than the one the members are then written to.
  for (int k = 1; k <= 2 && k < arguments.count; ++k) {
    if (arguments.exact != nullptr && !arguments.exact[k]) {
      PrintOut(MSG_BANNER);
      PrintOut(MSG_ARGUMENT_NOT_CONVERTED, Shown(arguments.values[k], TextKind::kPath).c_str());
      return kExitFailure;
    }
  }
  bool uses_working_directory =
      target_file[0] != '\0' && (IsRelativePath(target_file) || IsRelativePath(dest_dir));
  if (!folder_entered && uses_working_directory) {
    PrintOut(MSG_BANNER);
    PrintOut(MSG_PROGRAM_FOLDER_NOT_CONVERTED, Shown(program_folder, TextKind::kPath).c_str());
    return kExitFailure;
  }
  if (kWindowsFileNames && HasFolderNameWindowsChanges(dest_dir)) {
    PrintOut(MSG_BANNER);
    PrintOut(MSG_DEST_FOLDER_NAME, Shown(dest_dir, TextKind::kPath).c_str());
    return kExitFailure;
  }

  char prefix[kMaxPathBytes];
  prefix[0] = '\0';
  if (arguments.count >= 3) {
    if (!MakeDestinationPrefix(dest_dir, prefix)) {
      PrintOut(MSG_BANNER);
      PrintOut(MSG_DEST_TOO_LONG, Shown(dest_dir, TextKind::kPath).c_str());
      return kExitFailure;
    }
    // The folders are made before the banner, also when the usage follows;
    // one that cannot be made shows when the members are written.
    std::string failed;
    std::string reason;
    if (prefix[0] != '\0' && !CreateFolderTree(prefix, &failed, &reason)) {
      // Said once; each member's line then tells it cannot be opened.
      PrintErr("kobrex: %s: cannot make the folder: %s\n",
               Shown(failed.c_str(), TextKind::kPath, StandardStream::kError).c_str(),
               Shown(reason.c_str(), TextKind::kPath, StandardStream::kError).c_str());
      DestinationWasTold();
    }
  }
  return ExtractArchiveFile(target_file, prefix, true);
}

}  // namespace

int main(int argc, char** argv) {
  // Lines that could not be written make the run a failure, as any member
  // that could not be.
  return EndOutput("kobrex", Run(argc, argv));
}
