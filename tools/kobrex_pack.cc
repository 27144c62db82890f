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
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/arcv_archive.h"
#include "archive/member_name.h"
#include "codec/buffers.h"
#include "codec/memory_stream.h"
#include "codec/sszl.h"
#include "codec/sszl_encoder.h"
#include "codec/wp16.h"
#include "codec/wp16_encoder.h"
#include "pack_from.h"
#include "pack_shared.h"
#include "platform/console.h"
#include "platform/path_bytes.h"
#include "platform/code_page.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"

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

enum class Layout { kArcv, kCounted };
enum class Codec { kDefault, kSszl, kWp16, kNone };

struct Options {
  Layout layout = Layout::kArcv;
  Codec codec = Codec::kDefault;
  int level = 9;
  int threads = 0;  // 0: one per processor
  bool list = false;
  bool force = false;
  bool any_name = false;
  bool raw_names = false;  // names stored as the system's bytes, unconverted
  bool level_given = false;
  bool from_given = false;
  std::string from;  // --from: the archive to rebuild
  std::string out;
  std::vector<std::string> inputs;
};

struct Source {
  std::string path;         // where the file is read from
  std::string name;         // the name kobrex writes it under
  std::string stored_name;  // the name field of its entry
  uint64_t size;            // when it was looked at
  bool follow;              // given by name: a link there is followed
  bool readable_known;      // found readable while looking at it
};

constexpr size_t kArcvNameField = 56;
constexpr size_t kCountedNameField = 24;
constexpr uint32_t kMaxWp16Output = 0x7FFFFFFF;  // what kobrex decodes
constexpr uint64_t kMaxArchive = UINT32_MAX;
constexpr size_t kCopyChunk = 1u << 16;

const char kHelp[] =
    "Usage: kobrex-pack [options] arcv|counted OUT FILE_OR_FOLDER...\n"
    "       kobrex-pack --from ORIGINAL [-f] [--list] OUT FOLDER\n"
    "Builds an archive that kobrex unpacks to exactly the given files; with\n"
    "--from, rebuilds ORIGINAL with the files of FOLDER, where kobrex unpacked it.\n"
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
    "      --from=ORIGINAL     rebuild ORIGINAL with the files of FOLDER (below)\n"
    "  -h, --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "      --                  end of the options\n"
    "\n"
    "With --from, FOLDER holds the files as kobrex unpacked ORIGINAL there. OUT gets\n"
    "ORIGINAL's layout, header, entries and names. A member whose file holds what\n"
    "kobrex unpacks from it keeps its stored bytes; a changed one is coded again\n"
    "when it was coded, else stored. Members kobrex does not unpack, and those it\n"
    "unpacks a later member of the same name over, are carried as they are. Files\n"
    "that are no member are left out with a warning. One line per member goes to\n"
    "standard error as OUT is written (with --list to standard output, and nothing\n"
    "is written):\n"
    "  same     SIZE                 NAME\n"
    "  replaced SIZE -> NEW          NAME\n"
    "  carried  SIZE                 NAME (REASON)\n"
    "SIZE is the member's stored size in ORIGINAL, NEW its stored size in OUT, both\n"
    "right-aligned in 10 columns; NAME is the name kobrex writes it under.\n";

void Message(const char* format, va_list args) {
  PrintErr("kobrex-pack: ");
  PrintErrV(format, args);
  PrintErr("\n");
}

}  // namespace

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

FILE* CreateTemporaryArchive(const std::string& out, std::string* temp) {
  std::string reason;
  for (int attempt = 0; attempt < 256; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".~kb%012llx.tmp",
                  static_cast<unsigned long long>(RandomNumber() & 0xFFFFFFFFFFFFull));
    *temp = out + suffix;
    reason.clear();
    FILE* file = CreateArchiveFile(*temp, &reason);
    if (file != nullptr) return file;
  }
  Fail("cannot create a file beside %s: %s", out.c_str(), reason.c_str());
  return nullptr;
}

int PlaceTemporaryArchive(FILE* file, const std::string& temp, const std::string& out, bool force) {
  std::string reason;
  switch (PlaceArchiveFile(file, temp, out, force, &reason)) {
    case Placed::kPlaced:
      return 0;
    case Placed::kAppeared:
      return Fail("%s appeared while the archive was written; not overwritten (-f or --force "
                  "replaces it)",
                  out.c_str());
    case Placed::kFailed:
      break;
  }
  return Fail("cannot write %s: %s", out.c_str(), reason.c_str());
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
  return static_cast<int64_t>(got);
}

bool WriteArchiveBytes(void* context, const uint8_t* bytes, size_t size) {
  ArchiveWriter* writer = static_cast<ArchiveWriter*>(context);
  writer->count += size;
  if (writer->file == nullptr || size == 0) return true;
  if (std::fwrite(bytes, 1, size, writer->file) == size) return true;
  writer->reason = LastErrorReason();
  return false;
}

namespace {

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
    if (arg == "--version") {
      PrintOut("kobrex-pack %s\n", KOBREX_VERSION);
      return 0;
    }
    if (arg == "-f" || arg == "--force") {
      options->force = true;
      continue;
    }
    if (arg == "--list") {
      options->list = true;
      continue;
    }
    if (arg == "--allow-any-name") {
      options->any_name = true;
      continue;
    }
    if (arg == "--raw-names") {
      options->raw_names = true;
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
    if (name == "--codec" || name == "--level" || name == "--threads" || name == "--from") {
      if (!has_value) {
        if (k + 1 >= argc) return WrongArgument("option '%s' needs a value", name.c_str());
        value = argv[++k];
      }
      if (name == "--from") {
        if (value.empty()) return WrongArgument("the archive to rebuild (--from) is empty");
        options->from = value;
        options->from_given = true;
      } else if (name == "--level") {
        options->level_given = true;
        if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
          return WrongArgument("--level takes 1 to 9, not '%s'", value.c_str());
        }
        options->level = value[0] - '0';
      } else if (name == "--threads") {
        char* end = nullptr;
        long threads = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || threads < 1 || threads > 64) {
          return WrongArgument("--threads takes 1 to 64, not '%s'", value.c_str());
        }
        options->threads = static_cast<int>(threads);
      } else if (value == "sszl") {
        options->codec = Codec::kSszl;
      } else if (value == "wp16") {
        options->codec = Codec::kWp16;
      } else if (value == "none") {
        options->codec = Codec::kNone;
      } else {
        return WrongArgument("--codec takes sszl, wp16 or none, not '%s'", value.c_str());
      }
      continue;
    }
    if (has_value && (name == "--force" || name == "--list" || name == "--allow-any-name" ||
                      name == "--raw-names" ||
                      name == "--help" || name == "--version")) {
      return WrongArgument("option '%s' takes no value", name.c_str());
    }
    return WrongArgument("unknown option '%s'", arg.c_str());
  }
  if (options->from_given) {
    // The layout, the codec and the names are ORIGINAL's.
    const char* unused = options->codec != Codec::kDefault ? "--codec"
                         : options->level_given            ? "--level"
                         : options->threads != 0           ? "--threads"
                         : options->any_name               ? "--allow-any-name"
                         : options->raw_names              ? "--raw-names"
                                                           : nullptr;
    if (unused != nullptr) return WrongArgument("%s does not go with --from", unused);
    if (positional.empty()) return WrongArgument("no output archive given");
    if (positional.size() < 2) return WrongArgument("no folder to rebuild from given");
    if (positional.size() > 2) {
      return WrongArgument("--from takes one folder, not '%s' too", positional[2].c_str());
    }
    if (positional[0].empty()) return WrongArgument("the output archive's name is empty");
    if (positional[1].empty()) return WrongArgument("the folder's name is empty");
    options->out = positional[0];
    options->inputs.assign(positional.begin() + 1, positional.end());
    return -1;
  }
  if (positional.empty()) return WrongArgument("no layout given (arcv or counted)");
  if (positional[0] == "arcv") {
    options->layout = Layout::kArcv;
  } else if (positional[0] == "counted") {
    options->layout = Layout::kCounted;
  } else {
    return WrongArgument("unknown layout '%s' (arcv or counted)", positional[0].c_str());
  }
  if (positional.size() < 2) return WrongArgument("no output archive given");
  if (positional.size() < 3) return WrongArgument("no file or folder to pack given");
  if (positional[1].empty()) return WrongArgument("the output archive's name is empty");
  for (size_t k = 2; k < positional.size(); ++k) {
    if (positional[k].empty()) return WrongArgument("the name of a file or folder to pack is empty");
  }
  if (options->layout == Layout::kArcv && options->codec == Codec::kWp16) {
    return WrongArgument("the arcv layout codes its members with sszl, not wp16");
  }
  if (options->layout == Layout::kCounted && options->codec == Codec::kSszl) {
    return WrongArgument("the counted layout codes its members with wp16, not sszl");
  }
  options->out = positional[1];
  options->inputs.assign(positional.begin() + 2, positional.end());
  return -1;
}

// --- Finding the files -----------------------------------------------------

struct Walk {
  const Options* options;
  FileIdentity out;  // the archive being replaced, when it exists
  std::string out_name;
  std::vector<Source>* sources;
  Problems* problems;
};

void AddFile(Walk* walk, const std::string& path, const std::string& name, uint64_t size,
             bool follow, bool readable_known) {
  if (size > kMaxArchive) {
    Problem(walk->problems, "%s: it is 4 GiB or more, more than an archive holds", path.c_str());
    return;
  }
  walk->sources->push_back({path, name, "", size, follow, readable_known});
}

// Adds the files below `folder` in sorted order, named `relative` + their
// path below it. Links are not followed; files of other kinds are left out.
void WalkFolder(Walk* walk, const std::string& folder, const std::string& relative) {
  std::vector<FolderEntry> entries;
  std::string reason;
  if (!ListFolder(folder, walk->out_name, &entries, &reason)) {
    Problem(walk->problems, "cannot list the folder %s: %s", folder.c_str(), reason.c_str());
    return;
  }
  if (entries.empty()) {
    Warn("%s: an empty folder, which the layouts cannot hold, left out", folder.c_str());
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    std::string path = folder + kNativeSeparator + entry.name;
    if (!entry.problem.empty()) {
      Problem(walk->problems, "cannot read %s: %s", path.c_str(), entry.problem.c_str());
      continue;
    }
    if (HoldsForeignSeparator(entry.name, walk->options->raw_names)) {
      Problem(walk->problems, "%s: a backslash in a file name would unpack as a folder",
              path.c_str());
      continue;
    }
    switch (entry.kind) {
      case EntryKind::kFolder:
        WalkFolder(walk, path, relative + entry.name + "\\");
        break;
      case EntryKind::kLink:
        Warn("%s: a symbolic link, not followed, left out", path.c_str());
        break;
      case EntryKind::kOther:
        Warn("%s: %s, not a regular file, left out", path.c_str(), entry.what);
        break;
      case EntryKind::kFile:
        if (SameFile(entry.identity, walk->out)) {
          Warn("%s: the archive being written, left out", path.c_str());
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
      Problem(walk->problems, "cannot read %s: %s", input.c_str(), reason.c_str());
    } else if (entry.kind == EntryKind::kFolder) {
      WalkFolder(walk, input, "");
    } else if (entry.kind == EntryKind::kOther) {
      Warn("%s: %s, not a regular file, left out", input.c_str(), entry.what);
    } else if (SameFile(entry.identity.known ? entry.identity : IdentifyFile(input), walk->out)) {
      Problem(walk->problems, "%s is the archive to be written: packing it would destroy it",
              input.c_str());
    } else if (HoldsForeignSeparator(BaseName(input), walk->options->raw_names)) {
      Problem(walk->problems, "%s: a backslash in a file name would unpack as a folder",
              input.c_str());
    } else {
      AddFile(walk, input, BaseName(input), entry.size, true, false);
    }
  }
}

// Every file can be opened now; the system's reason for each that cannot.
void CheckReadable(const std::vector<Source>& sources, Problems* problems) {
  for (const Source& source : sources) {
    if (source.readable_known) continue;
    std::string reason;
    if (!CanReadFile(source.path, source.follow, &reason)) {
      Problem(problems, "cannot read %s: %s", source.path.c_str(), reason.c_str());
    }
  }
}

// --- Names -------------------------------------------------------------------

// The name field that makes kobrex write `name`: for the arcv layout, the
// inverse of its rewriting (the last full stop becomes an underscore and the
// byte after it is raised by 3, unless the extension is ".prx" or begins
// with ".font"). Empty when no field gives `name` back exactly.
std::string StoredName(Layout layout, const std::string& name) {
  if (layout == Layout::kCounted) return name;
  std::string stored = name;
  size_t dot = stored.rfind('.');
  if (dot != std::string::npos) {
    std::string tail = stored.substr(dot);
    stored[dot] = '_';
    bool shifted = !(tail == ".prx" || tail.compare(0, 5, ".font") == 0) && dot + 1 < stored.size();
    if (shifted)
      stored[dot + 1] = static_cast<char>(static_cast<unsigned char>(stored[dot + 1]) + 3);
  }
  std::vector<char> check(stored.begin(), stored.end());
  check.push_back('\0');
  MapArcvMemberName(check.data(), 0);
  return name == check.data() && stored.find('\0') == std::string::npos ? stored : "";
}

}  // namespace

namespace {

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
void CheckNames(const Options& options, std::vector<Source>* sources, Problems* problems) {
  size_t field = options.layout == Layout::kArcv ? kArcvNameField : kCountedNameField;
  for (Source& source : *sources) {
    const char* path = source.path.c_str();
    // Every check below is made on the name as kobrex will read it.
    std::string converted;
    if (!options.raw_names && !ArchiveName(source.name, &converted)) {
      Problem(problems,
              "%s: its name has a character that code page 932 lacks; --raw-names stores its "
              "bytes as they are",
              path);
      continue;
    }
    if (!options.raw_names) source.name = converted;
    const char* name = source.name.c_str();
    if (!IsConfinedMemberName(name)) {
      Problem(problems, "%s: kobrex would refuse the member name %s", path, name);
      continue;
    }
    source.stored_name = StoredName(options.layout, source.name);
    if (source.stored_name.empty()) {
      Problem(problems, "%s: no arcv member name unpacks as %s", path, name);
    } else if (source.stored_name.size() >= field) {
      Problem(problems, "%s: the member name %s is longer than the layout's %zu bytes", path,
              source.stored_name.c_str(), field - 1);
    }
    if (options.any_name) continue;
    for (const std::string& component : Components(source.name)) {
      std::string objection = WindowsObjection(component);
      if (!objection.empty()) {
        Problem(problems, "%s: Windows would not take the name %s (%s); --allow-any-name packs it",
                path, name, objection.c_str());
        break;
      }
    }
  }
  // Names that collide, exactly or, for Windows, in all but letter case:
  // found by sorting, so that many files cost n log n.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(sources->size());
  for (size_t k = 0; k < sources->size(); ++k) {
    const std::string& name = (*sources)[k].name;
    keys.push_back({options.any_name ? name : FoldCase(name), k});
  }
  std::sort(keys.begin(), keys.end());
  for (size_t k = 1; k < keys.size(); ++k) {
    if (keys[k].first != keys[k - 1].first) continue;
    const Source& a = (*sources)[keys[k - 1].second];
    const Source& b = (*sources)[keys[k].second];
    if (a.name == b.name) {
      Problem(problems, "%s and %s would both unpack as %s", a.path.c_str(), b.path.c_str(),
              a.name.c_str());
    } else {
      Problem(problems,
              "%s and %s would unpack as %s and %s, one file on Windows; --allow-any-name packs "
              "them",
              a.path.c_str(), b.path.c_str(), a.name.c_str(), b.name.c_str());
    }
  }
  // A member named like another member's folder.
  std::vector<std::string> folders;
  for (const auto& key : keys) {
    const char* text = key.first.c_str();
    for (const char* at = FindCharacter(text, '\\'); at != nullptr; at = FindCharacter(at + 1, '\\')) {
      folders.push_back(key.first.substr(0, static_cast<size_t>(at - text)));
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& key : keys) {
    if (std::binary_search(folders.begin(), folders.end(), key.first)) {
      const Source& source = (*sources)[key.second];
      Problem(problems, "%s: %s would unpack where another member's folder is made",
              source.path.c_str(), source.name.c_str());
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


bool IsArcv(const Options& options) { return options.layout == Layout::kArcv; }

// True when stored bytes beginning with `head` (of a member of `size` bytes)
// would be taken for a stream of the layout's codec.
bool LooksCoded(const Options& options, const uint8_t* head, uint64_t size) {
  uint8_t padded[16 + kBufferSlack] = {};
  std::memcpy(padded, head, static_cast<size_t>(std::min<uint64_t>(size, 16)));
  uint32_t known = static_cast<uint32_t>(std::min<uint64_t>(size, 16));
  return IsArcv(options) ? SszlDeclaredSize(padded, known) != 0 : IsWp16Stream(padded, known);
}

uint64_t CodableSize(const Options& options) {
  return IsArcv(options) ? UINT32_MAX - kBufferSlack : kMaxWp16Output;
}

std::string Describe(const char* format, const std::string& a, const std::string& b = "") {
  char text[8192];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

// The encoder of one thread, made on first use and kept for the members
// after it.
struct Coder {
  const Options* options;
  SszlEncoder* sszl = nullptr;
  Wp16Encoder* wp16 = nullptr;
};

void FreeCoder(Coder* coder) {
  FreeSszlEncoder(coder->sszl);
  FreeWp16Encoder(coder->wp16);
  coder->sszl = nullptr;
  coder->wp16 = nullptr;
}

// Codes a member; `check`: decoding it again as it goes (a member coded
// whole is decoded again afterwards by kobrex's own decoder instead).
EncodeStatus Encode(Coder* coder, const EncodeInput& input, uint32_t size,
                    const EncodeOutput& output, bool check, uint64_t* stream_size) {
  int level = coder->options->level;
  if (IsArcv(*coder->options)) {
    if (coder->sszl == nullptr) coder->sszl = MakeSszlEncoder(level);
    if (coder->sszl == nullptr) return EncodeStatus::kNoMemory;
    return EncodeSszlStream(coder->sszl, input, size, output, check, stream_size);
  }
  if (coder->wp16 == nullptr) coder->wp16 = MakeWp16Encoder(level);
  if (coder->wp16 == nullptr) return EncodeStatus::kNoMemory;
  return EncodeWp16Stream(coder->wp16, input, size, output, check, stream_size);
}

// The message for an encoder's failure on `source`.
std::string EncodeFailure(EncodeStatus status, const Source& source, const std::string& read_reason,
                          const std::string& write_reason, const Options& options) {
  switch (status) {
    case EncodeStatus::kNoMemory:
      return Describe("not enough memory to code %s", source.path);
    case EncodeStatus::kReadFailed:
      return read_reason.empty() ? Describe("%s changed while it was packed", source.path)
                                 : Describe("cannot read %s: %s", source.path, read_reason);
    case EncodeStatus::kWriteFailed:
      return Describe("cannot write %s: %s", options.out, write_reason);
    default:
      return Describe("internal error: %s does not decode back to itself", source.path);
  }
}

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

// True when `file` holds no more bytes (the file did not grow).
bool AtEnd(FILE* file) { return std::fgetc(file) == EOF && !std::ferror(file); }

// Reads and codes a member of at most kWholeMemberLimit bytes in memory,
// coded when that is smaller (or its stored bytes would read as a stream),
// and checks it with kobrex's own decoder too.
void PackWholeMember(const Options& options, Coder* coder, const Source& source,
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
  bool looks_coded = LooksCoded(options, data, size);
  bool try_coding = size > 0 && (options.codec != Codec::kNone || looks_coded);
  member->bytes = data;
  member->stored_size = size;
  if (!try_coding) return;
  uint64_t bound = IsArcv(options) ? SszlEncodeBound(size) : Wp16EncodeBound(size);
  uint8_t* coded = AllocateSlackBuffer(bound);
  if (coded == nullptr) {
    member->short_of_memory = true;
    return;
  }
  MemoryReader reader = {data, size};
  MemoryWriter writer = {coded, bound, 0};
  uint64_t coded_size = 0;
  EncodeStatus status =
      Encode(coder, MemoryInput(&reader), size, MemoryOutput(&writer), false, &coded_size);
  bool same = status == EncodeStatus::kOk;
  if (same && IsArcv(options)) {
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
           DecodeWp16(coded, static_cast<uint32_t>(coded_size), decoded, size) == 1 &&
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
    member->error = EncodeFailure(status, source, "", "", options);
    return;
  }
  if (looks_coded || coded_size < size) {
    std::free(data);
    member->bytes = coded;
    member->stored_size = coded_size;
    member->codec = IsArcv(options) ? "sszl" : "wp16";
  } else {
    std::free(coded);
  }
}

bool SeekTo(FILE* file, uint64_t offset) { return file == nullptr || SeekFileTo(file, offset); }

// Codes a member of any size straight into the archive at `at` (or, with no
// archive, only counts), through the encoder's fixed buffers; stores it
// instead when coding does not make it smaller. The member's bytes stay in
// the archive; `member` tells their size and codec.
void StreamMember(const Options& options, Coder* coder, const Source& source, FILE* archive,
                  uint64_t at, Member* member) {
  FILE* file = OpenMember(source, member);
  if (file == nullptr) return;
  uint32_t size = member->size;
  uint8_t head[16] = {};
  size_t head_size = std::fread(head, 1, sizeof head, file);
  bool looks_coded = LooksCoded(options, head, std::min<uint64_t>(size, head_size));
  bool try_coding = size > 0 && (options.codec != Codec::kNone || looks_coded);
  FileReader reader = {file, ""};
  ArchiveWriter writer = {archive, 0, ""};
  auto fail_write = [&]() {
    member->error = Describe("cannot write %s: %s", options.out,
                             writer.reason.empty() ? LastErrorReason() : writer.reason);
    std::fclose(file);
  };
  if (try_coding && size > CodableSize(options)) {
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
    EncodeStatus status = Encode(coder, EncodeInput{ReadFile, &reader}, size,
                                 EncodeOutput{WriteArchiveBytes, &writer}, true, &coded_size);
    if (status == EncodeStatus::kOk && !AtEnd(file)) status = EncodeStatus::kReadFailed;
    if (status != EncodeStatus::kOk) {
      member->error = EncodeFailure(status, source, reader.reason, writer.reason, options);
      std::fclose(file);
      return;
    }
    if (looks_coded || coded_size < size) {
      if (IsArcv(options) && archive != nullptr) {
        uint8_t header[kSszlHeaderSize];
        SszlHeader(header, coded_size, size);
        if (!SeekFileTo(archive, at) || std::fwrite(header, 1, sizeof header, archive) != sizeof header)
          return fail_write();
      }
      member->stored_size = coded_size;
      member->codec = IsArcv(options) ? "sszl" : "wp16";
      std::fclose(file);
      return;
    }
  }
  // Stored: the file's bytes as they are.
  if (!SeekTo(archive, at) || !SeekFileTo(file, 0)) return fail_write();
  writer.count = 0;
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

enum class JobState { kWaiting, kRunning, kDone };

struct Job {
  const Source* source;
  bool whole;     // coded in memory (by a worker, unless on_main_thread)
  bool on_main_thread;   // made by the main thread as it comes
  uint64_t cost;  // memory it holds while in flight
  JobState state = JobState::kWaiting;
  Member member;
};

struct Pool {
  const Options* options;
  std::vector<Job>* jobs;
  WorkLock* lock;
  size_t next = 0;       // the next job to claim
  uint64_t held = 0;     // memory held by claimed jobs not yet written
  bool stop = false;
};

uint64_t WholeCost(const Options& options, uint64_t size) {
  uint64_t bound = IsArcv(options) ? SszlEncodeBound(size) : Wp16EncodeBound(size);
  return 2 * (size + kBufferSlack) + bound + kBufferSlack;
}

void RunWorker(void* context) {
  Pool* pool = static_cast<Pool*>(context);
  std::vector<Job>& jobs = *pool->jobs;
  Coder coder;
  coder.options = pool->options;
  Lock(pool->lock);
  for (;;) {
    while (pool->next < jobs.size() && (!jobs[pool->next].whole || jobs[pool->next].on_main_thread)) {
      ++pool->next;
    }
    if (pool->stop || pool->next == jobs.size()) break;
    Job& job = jobs[pool->next];
    if (!TakeWholeMemberBudget(&pool->held, job.cost)) {
      WaitForChange(pool->lock);
      continue;
    }
    ++pool->next;
    job.state = JobState::kRunning;
    Unlock(pool->lock);
    PackWholeMember(*pool->options, &coder, *job.source, &job.member);
    Lock(pool->lock);
    job.state = JobState::kDone;
    AnnounceChange(pool->lock);
  }
  Unlock(pool->lock);
  FreeCoder(&coder);
}

// Where the members go: the archive (with its directory) or the listing.
struct Output {
  FILE* archive;  // null for --list
  uint64_t at;    // where the next member goes
  std::string directory;
  uint64_t position;  // the file's position, when known (else UINT64_MAX)
};

std::string Field(const std::string& name, size_t size) {
  std::string field = name;
  field.resize(size, '\0');
  return field;
}

std::string Le32(uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

// Takes a finished member into the archive or the listing; 0 or an exit
// status. A whole member's bytes are written here; a streamed one is there.
int TakeMember(const Options& options, const Source& source, const Member& member, bool written,
               Output* output) {
  if (!member.error.empty()) return Fail("%s", member.error.c_str());
  if (options.list) {
    PrintOut("%-6s %10lu -> %10lu  %s\n", member.codec, static_cast<unsigned long>(member.size),
                static_cast<unsigned long>(member.stored_size), source.stored_name.c_str());
    return 0;
  }
  if (output->at + member.stored_size > kMaxArchive) {
    return Fail("the archive would reach 4 GiB, which its offsets cannot address");
  }
  if (!written && member.stored_size > 0) {
    if ((output->position != output->at && !SeekFileTo(output->archive, output->at)) ||
        std::fwrite(member.bytes, 1, static_cast<size_t>(member.stored_size), output->archive) !=
            member.stored_size) {
      return Fail("cannot write %s: %s", options.out.c_str(), LastErrorReason().c_str());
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
  if (IsArcv(options)) {
    output->directory +=
        Le32(offset) + Le32(stored_size) + Field(source.stored_name, kArcvNameField);
  } else {
    output->directory += Field(source.stored_name, kCountedNameField) + Le32(offset) +
                         Le32(stored_size) + Le32(member.size);
  }
  output->at += member.stored_size;
  return 0;
}

// Makes every member in order, the small ones by the workers, and takes
// each into `output` in order. Returns 0 or an exit status.
int PackMembers(const Options& options, const std::vector<Source>& sources, Output* output) {
  std::vector<Job> jobs(sources.size());
  for (size_t k = 0; k < sources.size(); ++k) {
    jobs[k].source = &sources[k];
    jobs[k].whole = sources[k].size <= kWholeMemberLimit;
    // An empty file has nothing to code: not worth a trip to a worker.
    jobs[k].on_main_thread = sources[k].size == 0;
    jobs[k].cost = WholeCost(options, sources[k].size);
  }
  int threads = options.threads > 0 ? options.threads : ProcessorCount();
  threads = std::min(threads, kMaxThreads);
  Pool pool;
  pool.options = &options;
  pool.jobs = &jobs;
  pool.lock = threads > 1 ? MakeLock() : nullptr;
  std::vector<WorkerThread*> workers;
  if (pool.lock != nullptr) {
    for (int k = 0; k < threads; ++k) {
      WorkerThread* worker = StartThread(RunWorker, &pool);
      if (worker == nullptr) break;  // fewer threads: the main one does the rest
      workers.push_back(worker);
    }
  }
  bool parallel = !workers.empty();
  Coder coder;
  coder.options = &options;
  int status = 0;
  for (size_t k = 0; k < jobs.size() && status == 0; ++k) {
    Job& job = jobs[k];
    bool written = false;
    bool by_worker = job.whole && !job.on_main_thread && parallel;
    if (by_worker) {
      Lock(pool.lock);
      while (job.state != JobState::kDone) WaitForChange(pool.lock);
      Unlock(pool.lock);
    } else if (job.whole) {
      PackWholeMember(options, &coder, *job.source, &job.member);
    }
    if (!job.whole || job.member.short_of_memory) {
      std::free(job.member.bytes);
      job.member = Member();
      StreamMember(options, &coder, *job.source, output->archive, output->at, &job.member);
      written = true;
    }
    status = TakeMember(options, *job.source, job.member, written, output);
    std::free(job.member.bytes);
    job.member.bytes = nullptr;
    if (by_worker) {
      Lock(pool.lock);
      pool.held -= job.cost;
      AnnounceChange(pool.lock);
      Unlock(pool.lock);
    }
  }
  if (parallel) {
    Lock(pool.lock);
    pool.stop = true;
    AnnounceChange(pool.lock);
    Unlock(pool.lock);
    for (WorkerThread* worker : workers) JoinThread(worker);
    for (Job& job : jobs) std::free(job.member.bytes);
  }
  FreeLock(pool.lock);
  FreeCoder(&coder);
  return status;
}

// Writes the archive into `file`: the members first, then the header and
// directory at its start. Returns 0 or an exit status.
int WriteArchive(const Options& options, const std::vector<Source>& sources, FILE* file) {
  bool arcv = IsArcv(options);
  uint64_t header_size = arcv ? 64 : 16;
  uint64_t entry_size = arcv ? 64 : 36;
  Output output = {file, header_size + entry_size * sources.size(), "", UINT64_MAX};
  if (output.at > kMaxArchive) {
    return Fail("the archive would reach 4 GiB, which its offsets cannot address");
  }
  if (int status = PackMembers(options, sources, &output)) return status;
  uint32_t count = static_cast<uint32_t>(sources.size());
  uint32_t total = static_cast<uint32_t>(output.at);
  std::string header = arcv ? Field("ARCV" + Le32(count) + Le32(total), 64)
                            : Le32(count) + Le32(total) + Le32(0) + Le32(0);
  header += output.directory;
  if (!SeekFileTo(file, 0) || std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
      !TruncateFile(file, output.at)) {
    return Fail("cannot write %s: %s", options.out.c_str(), LastErrorReason().c_str());
  }
  return 0;
}

}  // namespace

void CheckOut(const std::string& out_path, bool force, FileIdentity* out_identity,
              Problems* problems) {
  const char* out = out_path.c_str();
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
    Problem(problems, "cannot write %s: its folder %s does not exist", out, folder.c_str());
  }
}

namespace {

int Run(int argc, char** argv) {
  // On Windows the arguments are read as Unicode: one with a character the
  // code page lacks would name another file than the one typed.
  ProgramArguments program_arguments;
  LoadProgramArguments(argc, argv, &program_arguments);
  for (int k = 1; k < program_arguments.count; ++k) {
    if (program_arguments.exact != nullptr && !program_arguments.exact[k]) {
      return Fail("the argument %s has a character that code page 932 lacks ('?' here)",
                  program_arguments.values[k]);
    }
  }
  Options options;
  int arguments = ParseArguments(program_arguments.count, program_arguments.values, &options);
  if (arguments >= 0) return arguments;
  if (options.from_given) {
    return RebuildArchive({options.from, options.out, options.inputs[0], options.list, options.force});
  }

  Problems problems;
  FileIdentity out_identity;
  if (!options.list) {
    CheckOut(options.out, options.force, &out_identity, &problems);
  } else {
    out_identity = IdentifyFile(options.out);
  }
  std::vector<Source> sources;
  Walk walk = {&options, out_identity, BaseName(options.out), &sources, &problems};
  FindSources(&walk);
  if (sources.empty() && problems.count == 0) {
    // Every input was left out (an empty folder, a link, a pipe): an empty
    // archive is not what was asked for.
    Problem(&problems, "nothing to pack: every input was left out");
  }
  CheckReadable(sources, &problems);
  CheckNames(options, &sources, &problems);
  if (problems.count > 0) {
    return FailForProblems(problems);
  }
  if (options.list) {
    Output listing = {nullptr, 0, "", UINT64_MAX};
    return PackMembers(options, sources, &listing);
  }

  // A new file beside OUT, moved over it once complete.
  InstallEndingHandler();
  std::string temp;
  FILE* file = CreateTemporaryArchive(options.out, &temp);
  if (file == nullptr) return 1;
  int status = WriteArchive(options, sources, file);
  if (status != 0) {
    DropArchiveFile(file, temp);
    return status;
  }
  return PlaceTemporaryArchive(file, temp, options.out, options.force);
}

}  // namespace

int main(int argc, char** argv) {
  // Output that did not arrive fails the run, whatever else went well.
  return EndOutput("kobrex-pack", Run(argc, argv));
}
