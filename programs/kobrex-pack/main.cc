// kobrex-pack: builds archives of both layouts that kobrex unpacks to exactly
// the files it was given.
//
//   kobrex-pack [options] arcv|counted OUT FILE_OR_FOLDER...
//
// Folders are walked in sorted order without following links; member names
// are relative to the folder given, joined with backslashes as archives made
// on Windows hold them. Every name and every file is checked before anything
// is written, and every problem found is reported. Members are read, coded
// and written through fixed buffers (small ones whole, by as many threads as
// there are processors), every coded member is decoded again and compared,
// and the archive is written to a temporary file that is moved over OUT only
// once complete. An existing OUT is replaced only when asked for, and never
// when it is one of the inputs.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "pack/create.h"
#include "pack/pack.h"
#include "platform/console.h"
#include "platform/ending.h"
#include "platform/process.h"
#include "pack/rebuild.h"

#ifndef KOBREX_VERSION
#error "KOBREX_VERSION must give the version of the programs"
#endif

// Every allocation the program does not check itself (names, lists) ends the
// run cleanly when memory runs out: a message, the temporary archive removed,
// exit status 1; never an exception.
namespace {
[[noreturn]] void OutOfMemory() {
  static const char kText[] = "kobrex-pack: out of memory\n";
  if (write(2, kText, sizeof kText - 1) < 0) {
    // Nothing more can be said.
  }
  RemoveRecordedArchive();
  _exit(1);
}
void* AllocateOrEnd(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) OutOfMemory();
  return block;
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrEnd(size); }
void* operator new[](std::size_t size) { return AllocateOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

// The command line: a way of working and its options.
struct Options {
  CreateOptions create;  // its out and inputs, list, force and quiet serve --from too
  bool level_given = false;
  bool from_given = false;
  bool verbose = false;  // --from: a line per member
  std::string from;  // --from: the archive to rebuild
};

const char kHelp[] =
    "Usage: kobrex-pack [options] arcv|counted OUT FILE_OR_FOLDER...\n"
    "       kobrex-pack --from ORIGINAL [-f] [-v] [--list] OUT FOLDER\n"
    "Builds an archive that kobrex unpacks to exactly the given files; with\n"
    "--from, rebuilds ORIGINAL with the files of FOLDER, where kobrex unpacked it.\n"
    "OUT - writes the archive to standard output.\n"
    "\n"
    "  -f, --force             replace OUT when it exists\n"
    "      --codec=sszl|wp16|none\n"
    "                          code the members with the layout's codec (the default:\n"
    "                          sszl for arcv, wp16 for counted) or store them\n"
    "      --level=1-9         encoder effort (default 9, the smallest output)\n"
    "      --list              print what would be written and write nothing\n"
    "      --allow-any-name    also pack names that Windows would change or refuse\n"
    "      --raw-names         store file names as their bytes, not converted from\n"
    "                          UTF-8 to code page 932 (Linux)\n"
    "      --threads=N         code with N threads (default: one per processor)\n"
    "      --exclude=PATTERN   leave out the files and folders whose name below the\n"
    "                          folder given matches PATTERN ('*' any characters,\n"
    "                          '/' too; '?' one; '[...]' one of a set); repeatable\n"
    "      --keep-going        leave out each file that cannot be packed, saying\n"
    "                          why, and pack the rest (exit status 1)\n"
    "  -q, --quiet             no progress line on a terminal\n"
    "      --from=ORIGINAL     rebuild ORIGINAL with the files of FOLDER (below)\n"
    "  -v, --verbose           with --from: one line per member\n"
    "  -h, --help              print this help and exit\n"
    "  -V, --version           print the version and exit\n"
    "      --                  end of the options\n"
    "\n"
    "With --from, FOLDER holds the files as kobrex unpacked ORIGINAL there. OUT gets\n"
    "ORIGINAL's layout, header, entries and names. A member whose file holds what\n"
    "kobrex unpacks from it keeps its stored bytes; a changed one is coded again\n"
    "when it was coded, else stored. Members kobrex does not unpack, and those it\n"
    "unpacks a later member of the same name over, are carried as they are. Files\n"
    "that are no member are left out with a warning. A summary of the members goes\n"
    "to standard error once OUT is written (\"5,792 same, 1 replaced, 0 carried\");\n"
    "with -v one line per member too, and with --list one line per member goes to\n"
    "standard output, and nothing is written:\n"
    "  same     SIZE                 NAME\n"
    "  replaced SIZE -> NEW          NAME\n"
    "  carried  SIZE                 NAME (REASON)\n"
    "SIZE is the member's stored size in ORIGINAL, NEW its stored size in OUT, both\n"
    "right-aligned in 10 columns; NAME is the name kobrex writes it under.\n";

// Reads the arguments; returns -1 when they are sound, else the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      PrintOut("%s", kHelp);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      PrintOut("kobrex-pack %s\n", KOBREX_VERSION);
      return 0;
    }
    if (arg == "-q" || arg == "--quiet") {
      options->create.quiet = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      options->verbose = true;
      continue;
    }
    if (arg == "--keep-going") {
      options->create.keep_going = true;
      continue;
    }
    if (arg == "-f" || arg == "--force") {
      options->create.force = true;
      continue;
    }
    if (arg == "--list") {
      options->create.list = true;
      continue;
    }
    if (arg == "--allow-any-name") {
      options->create.any_name = true;
      continue;
    }
    if (arg == "--raw-names") {
      options->create.raw_names = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      has_value = true;
    }
    if (name == "--codec" || name == "--level" || name == "--threads" || name == "--from" ||
        name == "--exclude") {
      if (!has_value) {
        if (k + 1 >= argc) return WrongArgument("option '%s' needs a value", ShownPath(name).c_str());
        value = argv[++k];
      }
      if (name == "--exclude") {
        if (value.empty()) return WrongArgument("--exclude takes a pattern, not nothing");
        options->create.excludes.push_back(value);
      } else if (name == "--from") {
        if (value.empty()) return WrongArgument("the archive to rebuild (--from) is empty");
        options->from = value;
        options->from_given = true;
      } else if (name == "--level") {
        options->level_given = true;
        if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
          return WrongArgument("--level takes 1 to 9, not '%s'", ShownPath(value).c_str());
        }
        options->create.level = value[0] - '0';
      } else if (name == "--threads") {
        char* end = nullptr;
        long threads = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || threads < 1 || threads > 64) {
          return WrongArgument("--threads takes 1 to 64, not '%s'", ShownPath(value).c_str());
        }
        options->create.threads = static_cast<int>(threads);
      } else if (value == "sszl") {
        options->create.codec = Codec::kSszl;
      } else if (value == "wp16") {
        options->create.codec = Codec::kWp16;
      } else if (value == "none") {
        options->create.codec = Codec::kNone;
      } else {
        return WrongArgument("--codec takes sszl, wp16 or none, not '%s'", ShownPath(value).c_str());
      }
      continue;
    }
    if (has_value && (name == "--force" || name == "--list" || name == "--allow-any-name" ||
                      name == "--raw-names" || name == "--keep-going" || name == "--quiet" ||
                      name == "--verbose" || name == "--help" || name == "--version")) {
      return WrongArgument("option '%s' takes no value", ShownPath(name).c_str());
    }
    return WrongArgument("unknown option '%s'", ShownPath(arg).c_str());
  }
  if (options->from_given) {
    // The layout, the codec and the names are ORIGINAL's.
    const char* unused = options->create.codec != Codec::kDefault ? "--codec"
                         : options->level_given            ? "--level"
                         : options->create.threads != 0           ? "--threads"
                         : options->create.any_name               ? "--allow-any-name"
                         : options->create.raw_names              ? "--raw-names"
                         : !options->create.excludes.empty()      ? "--exclude"
                         : options->create.keep_going             ? "--keep-going"
                                                           : nullptr;
    if (unused != nullptr) return WrongArgument("%s does not go with --from", unused);
    if (positional.empty()) return WrongArgument("no output archive given");
    if (positional.size() < 2) return WrongArgument("no folder to rebuild from given");
    if (positional.size() > 2) {
      return WrongArgument("--from takes one folder, not '%s' too", ShownPath(positional[2]).c_str());
    }
    if (positional[0].empty()) return WrongArgument("the output archive's name is empty");
    if (positional[1].empty()) return WrongArgument("the folder's name is empty");
    options->create.out = positional[0];
    options->create.inputs.assign(positional.begin() + 1, positional.end());
    return -1;
  }
  if (options->verbose) return WrongArgument("%s goes with --from only", "-v");
  if (positional.empty()) return WrongArgument("no layout given (arcv or counted)");
  if (positional[0] == "arcv") {
    options->create.layout = ArchiveLayout::kArcv;
  } else if (positional[0] == "counted") {
    options->create.layout = ArchiveLayout::kCounted;
  } else {
    return WrongArgument("unknown layout '%s' (arcv or counted)", ShownPath(positional[0]).c_str());
  }
  if (positional.size() < 2) return WrongArgument("no output archive given");
  if (positional.size() < 3) return WrongArgument("no file or folder to pack given");
  if (positional[1].empty()) return WrongArgument("the output archive's name is empty");
  for (size_t k = 2; k < positional.size(); ++k) {
    if (positional[k].empty()) return WrongArgument("the name of a file or folder to pack is empty");
  }
  if (options->create.layout == ArchiveLayout::kArcv && options->create.codec == Codec::kWp16) {
    return WrongArgument("the arcv layout codes its members with sszl, not wp16");
  }
  if (options->create.layout == ArchiveLayout::kCounted && options->create.codec == Codec::kSszl) {
    return WrongArgument("the counted layout codes its members with wp16, not sszl");
  }
  options->create.out = positional[1];
  options->create.inputs.assign(positional.begin() + 2, positional.end());
  return -1;
}

int Run(int argc, char** argv) {
  // On Windows the arguments are read as Unicode: one that is no Unicode
  // text would name another file than the one typed.
  ProgramArguments program_arguments;
  LoadProgramArguments(argc, argv, &program_arguments);
  ChooseOutputEncoding();
  for (int k = 1; k < program_arguments.count; ++k) {
    if (program_arguments.exact != nullptr && !program_arguments.exact[k]) {
      return Fail("the argument %s is no Unicode text (a half of a surrogate pair alone)",
                  ShownPath(program_arguments.values[k]).c_str());
    }
  }
  Options options;
  int arguments = ParseArguments(program_arguments.count, program_arguments.values, &options);
  if (arguments >= 0) return arguments;
  // Ending signals remove the temporary archive from here on.
  InstallEndingHandler();
  if (options.from_given) {
    return RebuildArchive({options.from, options.create.out, options.create.inputs[0],
                           options.create.list, options.create.force, options.create.quiet,
                           options.verbose});
  }
  return CreateArchive(options.create);
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardStreams();
  // Output that did not arrive fails the run, whatever else went well.
  return EndOutput("kobrex-pack", Run(argc, argv));
}
