// kobrex [OPTION]... ARCHIVE [DEST [MEMBER]...]: unpacks an archive into
// DEST, every member or those a MEMBER pattern matches.
//
// Options come before the operands, and "--" ends them; without options the
// command line is the original one, `kobrex <target_file> [dest_dir]`, with
// its lines unchanged. On Windows relative paths are taken relative to the
// folder of the executable, which start-up makes the working directory
// before anything else; on Linux relative to the folder the program was
// started in, as for every other command.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/extract.h"
#include "archive/destination.h"
#include "cli/startup.h"
#include "common/max_path.h"
#include "common/messages.h"
#include "platform/console.h"
#include "platform/ending.h"
#include "platform/member_output.h"
#include "platform/process.h"

#ifndef KOBREX_VERSION
#error "KOBREX_VERSION must give the version of the programs"
#endif

namespace {

const char kSynopsis[] =
    "Usage: kobrex [OPTION]... ARCHIVE [DEST [MEMBER]...]\n"
    "       kobrex -c [OPTION]... ARCHIVE [MEMBER]...\n";

const char kHelp[] =
    "Unpacks every member of ARCHIVE, a counted or an ARCV archive, to a file of\n"
    "its own below DEST (by default the working folder; on Windows the folder of\n"
    "kobrex.exe), or only the members a MEMBER pattern matches.\n"
    "\n"
    "  -c, --stdout   write the members' bytes to standard output, one after\n"
    "                 another, and nothing to disk; their lines go to standard\n"
    "                 error\n"
    "  -k, --keep     keep whatever stands at a member's path already; its line\n"
    "                 ends in \"kept\" and a note on standard error says what is there\n"
    "  -q, --quiet    print only the lines of members that fail, with the reasons\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             end of the options (for an ARCHIVE whose name begins with -)\n"
    "\n"
    "A MEMBER is matched against a member's path below DEST, '/' between its\n"
    "folders: '*' stands for any characters ('/' too), '?' for one, '[...]' for\n"
    "one of a set ('[!...]' not of it); a backslash separates folders like '/'.\n"
    "A MEMBER without these names one member. One that matches no member fails\n"
    "the run. Quote patterns, so that the shell leaves them to kobrex.\n"
    "\n"
    "Each member's line shows its path, its stored size, its decoded size when it\n"
    "was decoded, and \"ok\" once it is complete, or why it failed; the reason a\n"
    "system gave goes to standard error. A progress line shows on a terminal for\n"
    "a long member when its lines go elsewhere.\n"
    "\n"
    "Exit status: 0 when every member taken came out; 1 when anything failed; 2\n"
    "for no ARCHIVE or a wrong argument; 128+N when ended by signal N.\n";

// A wrong argument: named, with the synopsis, on standard error; status 2.
int WrongArgument(const char* format, const std::string& argument) {
  PrintErr("kobrex: ");
  PrintErr(format, Shown(argument.c_str(), TextKind::kPath, StandardStream::kError).c_str());
  PrintErr("\n%sTry 'kobrex --help' for more information.\n", kSynopsis);
  return kExitUsage;
}

// Reads the options before the operands into `choices`; returns -1 when the
// run goes on, else its exit status. `first_operand` is where the operands
// begin.
int ParseOptions(const ProgramArguments& arguments, RunChoices* choices, int* first_operand) {
  int k = 1;
  for (; k < arguments.count; ++k) {
    std::string arg = arguments.values[k];
    if (arg == "--") {
      ++k;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" itself is a name
    if (arg[1] == '-') {
      if (arg == "--stdout") {
        choices->to_standard_output = true;
      } else if (arg == "--keep") {
        choices->keep = true;
      } else if (arg == "--quiet") {
        choices->quiet = true;
      } else if (arg == "--help") {
        PrintOut("%s%s", kSynopsis, kHelp);
        return kExitSuccess;
      } else if (arg == "--version") {
        PrintOut("kobrex %s\n", KOBREX_VERSION);
        return kExitSuccess;
      } else {
        std::string name = arg.substr(0, arg.find('='));
        bool known = name == "--stdout" || name == "--keep" || name == "--quiet" ||
                     name == "--help" || name == "--version";
        if (known) return WrongArgument("option '%s' takes no value", name);
        return WrongArgument("unknown option '%s'", arg);
      }
      continue;
    }
    // Short options, one or several together ("-kq").
    for (size_t c = 1; c < arg.size(); ++c) {
      switch (arg[c]) {
        case 'c':
          choices->to_standard_output = true;
          break;
        case 'k':
          choices->keep = true;
          break;
        case 'q':
          choices->quiet = true;
          break;
        case 'h':
          PrintOut("%s%s", kSynopsis, kHelp);
          return kExitSuccess;
        case 'V':
          PrintOut("kobrex %s\n", KOBREX_VERSION);
          return kExitSuccess;
        default:
          return WrongArgument("unknown option '%s'", std::string("-") + arg[c]);
      }
    }
  }
  *first_operand = k;
  if (choices->to_standard_output && choices->keep) {
    return WrongArgument("%s writes no file that could be kept", "-k with -c");
  }
  return -1;
}

int Run(int argc, char** argv) {
  ProgramArguments arguments;
  LoadProgramArguments(argc, argv, &arguments);
  char program_folder[kMaxPathBytes];
  bool folder_entered = !kStartsInProgramFolder || EnterProgramFolder(program_folder);
  InstallEndingHandler();
  ChooseOutputEncoding();
  if (OutputShowsEachPrint()) SetOutputMode(OutputMode::kAtOnce);

  RunChoices choices;
  int first = 1;
  int parsed = ParseOptions(arguments, &choices, &first);
  if (parsed >= 0) return parsed;
  int operands = arguments.count - first;
  const char* target_file = operands >= 1 ? arguments.values[first] : "";
  // With -c every operand after the archive is a MEMBER; else the first is
  // DEST.
  bool has_dest = !choices.to_standard_output && operands >= 2;
  const char* dest_dir = has_dest ? arguments.values[first + 1] : "";
  for (int k = first + (has_dest ? 2 : 1); k < arguments.count; ++k) {
    // An empty pattern matches nothing: a mistake of the command line, not
    // of the archive.
    if (arguments.values[k][0] == '\0') return WrongArgument("an empty MEMBER pattern%s", "");
    choices.members.push_back(arguments.values[k]);
  }

  // Checked before anything is opened or made: an argument that is no text
  // the program can hold would name another file than the one typed; so
  // would a relative path taken from a program folder that could not be
  // entered; a folder name that Windows would change would be made under
  // another name than the one the members are then written to.
  auto refuse = [&](const char* format, const char* shown) {
    if (!choices.quiet && !choices.to_standard_output) PrintOut(MSG_BANNER);
    if (choices.to_standard_output) {
      PrintErr(format, Shown(shown, TextKind::kPath, StandardStream::kError).c_str());
    } else {
      PrintOut(format, Shown(shown, TextKind::kPath).c_str());
    }
    return kExitFailure;
  };
  for (int k = 1; k < arguments.count; ++k) {
    if (arguments.exact != nullptr && !arguments.exact[k]) {
      return refuse(MSG_ARGUMENT_NOT_CONVERTED, arguments.values[k]);
    }
  }
  bool uses_working_directory =
      target_file[0] != '\0' && (IsRelativePath(target_file) || IsRelativePath(dest_dir));
  if (!folder_entered && uses_working_directory) {
    return refuse(MSG_PROGRAM_FOLDER_NOT_CONVERTED, program_folder);
  }
  if (kWindowsFileNames && HasFolderNameWindowsChanges(dest_dir)) {
    return refuse(MSG_DEST_FOLDER_NAME, dest_dir);
  }

  char prefix[kMaxPathBytes];
  prefix[0] = '\0';
  if (has_dest) {
    if (!MakeDestinationPrefix(dest_dir, prefix)) return refuse(MSG_DEST_TOO_LONG, dest_dir);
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
  return ExtractArchiveFile(target_file, prefix, choices);
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardStreams();
  // Lines that could not be written make the run a failure, as any member
  // that could not be.
  return EndOutput("kobrex", Run(argc, argv));
}
