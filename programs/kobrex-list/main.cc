// kobrex-list: shows what archives hold without unpacking them.
//
//   kobrex-list [--test] [--json] ARCHIVE...
//
// Each archive is recognized and walked by kobrex's own readers, which
// decide every member the way an extraction does: the name kobrex writes,
// the checks on it, where its bytes lie and how they are decoded. With
// --test every member is decoded through kobrex's decoders into nothing,
// and given the verdict kobrex would give it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "archive/archive.h"
#include "archive/member_plan.h"
#include "archive/member_test.h"
#include "archive/output_tree.h"
#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

#ifndef KOBREX_VERSION
#error "KOBREX_VERSION must give the version of the programs"
#endif

namespace {

const char kHelp[] =
    "Usage: kobrex-list [--test] [--json] ARCHIVE...\n"
    "Lists the members of archives that kobrex unpacks, without unpacking them.\n"
    "\n"
    "      --test              decode every member without writing it, and give\n"
    "                          the verdict kobrex would give it\n"
    "      --json              one JSON document per archive\n"
    "  -h, --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "      --                  end of the options\n";

struct Options {
  bool test = false;
  bool json = false;
  std::vector<std::string> archives;
};

// A wrong argument: named, with the way to the help, exit status 2.
int WrongArgument(const char* format, ...) {
  PrintErr("kobrex-list: ");
  va_list args;
  va_start(args, format);
  PrintErrV(format, args);
  va_end(args);
  PrintErr("\nTry 'kobrex-list --help' for more information.\n");
  return 2;
}

// Reads the arguments; returns -1 when they are sound, else the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  bool options_end = false;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      options->archives.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintOut("%s", kHelp);
      return 0;
    } else if (arg == "--version") {
      PrintOut("kobrex-list %s\n", KOBREX_VERSION);
      return 0;
    } else if (arg == "--test") {
      options->test = true;
    } else if (arg == "--json") {
      options->json = true;
    } else {
      size_t equals = arg.find('=');
      std::string name = arg.substr(0, equals);
      if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos &&
          (name == "--test" || name == "--json" || name == "--help" || name == "--version")) {
        return WrongArgument("option '%s' takes no value",
                             Shown(name.c_str(), TextKind::kPath, StandardStream::kError).c_str());
      }
      return WrongArgument("unknown option '%s'",
                           Shown(arg.c_str(), TextKind::kPath, StandardStream::kError).c_str());
    }
  }
  if (options->archives.empty()) return WrongArgument("no archive given");
  for (const std::string& archive : options->archives) {
    if (archive.empty()) return WrongArgument("an archive's name is empty");
  }
  return -1;
}

const char* CodecName(MemberCodec codec) {
  switch (codec) {
    case MemberCodec::kSszl:
      return "sszl";
    case MemberCodec::kWp16:
      return "wp16";
    case MemberCodec::kStored:
      break;
  }
  return "stored";
}

// True when the member was refused before its bytes were looked at: its
// codec and decoded size are not known.
bool RefusedUnread(const MemberPlan& plan) {
  return plan.fate == MemberFate::kPathTooLong || plan.fate == MemberFate::kBadName ||
         plan.fate == MemberFate::kReadFailed;
}

// kobrex's text for an error, formatted, without its line end.
std::string ErrorText(const char* format, int32_t value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  return text;
}

// kobrex's text for a member's fate, without its line end: the size of an
// output too large, or the member's path, where the text names them.
std::string FateText(MemberFate fate, const MemberPlan& plan, const std::string& path) {
  const char* format = MemberFateMessage(fate);
  char text[1024];
  if (fate == MemberFate::kNoMemory) {
    std::snprintf(text, sizeof text, format, plan.size_shown);
  } else if (fate == MemberFate::kOpenFailed || fate == MemberFate::kWriteFailed) {
    std::snprintf(text, sizeof text, format, path.c_str());
  } else {
    std::snprintf(text, sizeof text, "%s", format);
  }
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  return text;
}

struct Member {
  int32_t index;
  std::string name;         // as kobrex writes it
  std::string stored_name;  // as the directory holds it
  const char* codec;        // null when not known
  uint32_t stored_size;
  uint32_t decoded_size;
  bool decoded_known;
  uint64_t offset;
  bool tested;
  std::string verdict;  // "ok" or kobrex's error text
  std::vector<std::string> warnings;
};

struct Listing {
  const Options* options;
  std::vector<Member> members;
  std::string error;  // an error of the directory, as kobrex prints it
  OutputTree tree;    // what extraction would have made so far (--test)
};


bool ListMember(void* context, const MemberPlan& plan, MemberBytes* bytes) {
  Listing* listing = static_cast<Listing*>(context);
  Member member;
  member.index = plan.index;
  member.name = plan.path.text + plan.path.name_start;
  member.stored_name.assign(reinterpret_cast<const char*>(plan.stored_name),
                            plan.stored_name_length);
  member.codec = RefusedUnread(plan) ? nullptr : CodecName(plan.codec);
  member.stored_size = plan.stored_size;
  member.decoded_size = plan.decoded_size;
  member.decoded_known = !RefusedUnread(plan);
  member.offset = plan.offset;
  member.tested = listing->options->test;
  bool ok = true;
  if (plan.fate != MemberFate::kUnpack) {
    member.verdict = FateText(plan.fate, plan, member.name);
    ok = false;
  } else if (listing->options->test) {
    MemberTest test = TestMember(&listing->tree, plan, bytes);
    if (test.fate != MemberFate::kUnpack) {
      member.verdict = FateText(test.fate, plan, member.name);
      ok = false;
    } else {
      member.verdict = "ok";
      if (test.produced < plan.decoded_size) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "coded data ends before the declared size (%llu bytes; the rest is zeros)",
                      static_cast<unsigned long long>(test.produced));
        member.warnings.push_back(text);
      }
      if (test.coded_left) member.warnings.push_back("coded data goes on past the declared size");
    }
  } else {
    // Without a test only the directory is read: the member's remaining
    // stored bytes are left alone.
  }
  listing->members.push_back(member);
  // Without --test a member refused by its entry is shown, not counted.
  return ok || !listing->options->test;
}

void KeepArchiveError(void* context, const char* format, int32_t value) {
  static_cast<Listing*>(context)->error = ErrorText(format, value);
}

// ---- JSON ----

// A JSON string of the text decoded by `decode`; a byte that does not
// decode becomes the escaped replacement character.
std::string JsonText(const std::string& name, size_t (*decode)(const uint8_t*, size_t, uint32_t*)) {
  std::string out = "\"";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name.data());
  size_t k = 0;
  while (k < name.size()) {
    uint32_t code = 0;
    size_t length = decode(bytes + k, name.size() - k, &code);
    if (length == 0) {
      out += "\\ufffd";
      ++k;
      continue;
    }
    k += length;
    if (code == '"' || code == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(code));
    } else if (code < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
      out += escape;
    } else {
      AppendUtf8(code, &out);
    }
  }
  return out + "\"";
}

// Names from the archive, and kobrex's texts: code page 932.
std::string JsonName(const std::string& name) { return JsonText(name, DecodeCodePage932); }

// A path as the system spells it: UTF-8 (on Linux as typed, so a byte that
// is no UTF-8 shows as the replacement character; its hex is given too).
std::string JsonPath(const std::string& path) { return JsonText(path, DecodeUtf8); }

std::string JsonHex(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    out += hex;
  }
  return out + "\"";
}

const char* LayoutName(ArchiveLayout layout) {
  return layout == ArchiveLayout::kArcv ? "arcv" : "counted";
}

void PrintJson(const char* archive, ArchiveLayout layout, int32_t entry_count, uint64_t size,
               const Listing& listing) {
  std::string path = archive;
  PrintOut(
      "{\"archive\": %s, \"archive_hex\": %s, \"layout\": \"%s\", \"entry_count\": %d, "
      "\"size\": %llu",
      JsonPath(path).c_str(), JsonHex(path).c_str(), LayoutName(layout), entry_count,
      static_cast<unsigned long long>(size));
  if (!listing.error.empty()) {
    PrintOut(", \"error\": %s, \"error_hex\": %s", JsonName(listing.error).c_str(),
                JsonHex(listing.error).c_str());
  }
  PrintOut(", \"members\": [");
  for (size_t k = 0; k < listing.members.size(); ++k) {
    const Member& m = listing.members[k];
    PrintOut("%s\n  {\"index\": %d, \"codec\": ", k == 0 ? "" : ",", m.index);
    if (m.codec != nullptr) {
      PrintOut("\"%s\"", m.codec);
    } else {
      PrintOut("null");
    }
    PrintOut(", \"stored_size\": %lu, \"decoded_size\": ",
                static_cast<unsigned long>(m.stored_size));
    if (m.decoded_known) {
      PrintOut("%lu", static_cast<unsigned long>(m.decoded_size));
    } else {
      PrintOut("null");
    }
    PrintOut(
        ", \"offset\": %llu, \"name\": %s, \"name_hex\": %s, \"stored_name\": %s, "
        "\"stored_name_hex\": %s",
        static_cast<unsigned long long>(m.offset), JsonName(m.name).c_str(),
        JsonHex(m.name).c_str(), JsonName(m.stored_name).c_str(), JsonHex(m.stored_name).c_str());
    if (m.tested || !m.verdict.empty()) {
      PrintOut(", \"verdict\": %s, \"verdict_hex\": %s", JsonName(m.verdict).c_str(),
                  JsonHex(m.verdict).c_str());
    }
    if (m.tested) {
      PrintOut(", \"warnings\": [");
      for (size_t w = 0; w < m.warnings.size(); ++w) {
        PrintOut("%s%s", w == 0 ? "" : ", ", JsonName(m.warnings[w]).c_str());
      }
      PrintOut("]");
    }
    PrintOut("}");
  }
  PrintOut("%s]}\n", listing.members.empty() ? "" : "\n");
}

// ---- Text ----

void PrintText(const char* archive, ArchiveLayout layout, int32_t entry_count, uint64_t size,
               const Listing& listing) {
  PrintOut("%s: %s, %d %s, %llu bytes\n", Shown(archive, TextKind::kPath).c_str(),
           LayoutName(layout), entry_count,
           entry_count == 1 ? "entry" : "entries", static_cast<unsigned long long>(size));
  if (!listing.error.empty()) PrintOut("%s\n", Shown(listing.error.c_str(), TextKind::kText).c_str());
  if (listing.members.empty()) return;
  PrintOut("index  codec       stored      decoded       offset  name\n");
  uint64_t stored_total = 0;
  uint64_t decoded_total = 0;
  for (const Member& m : listing.members) {
    char decoded[16] = "-";
    if (m.decoded_known) {
      std::snprintf(decoded, sizeof decoded, "%lu", static_cast<unsigned long>(m.decoded_size));
      decoded_total += m.decoded_size;
    }
    stored_total += m.stored_size;
    PrintOut("%5d  %-6s %11lu  %11s  %11llu  %s", m.index, m.codec ? m.codec : "-",
                static_cast<unsigned long>(m.stored_size), decoded,
                static_cast<unsigned long long>(m.offset), Shown(m.name.c_str(), TextKind::kName).c_str());
    if (m.name != m.stored_name) {
      PrintOut(" (stored as %s)", Shown(m.stored_name.c_str(), TextKind::kName).c_str());
    }
    if (!m.verdict.empty()) PrintOut(": %s", Shown(m.verdict.c_str(), TextKind::kText).c_str());
    for (const std::string& warning : m.warnings) PrintOut("; warning: %s", warning.c_str());
    PrintOut("\n");
  }
  PrintOut("              %11llu  %11llu               %zu member%s\n",
              static_cast<unsigned long long>(stored_total),
              static_cast<unsigned long long>(decoded_total), listing.members.size(),
              listing.members.size() == 1 ? "" : "s");
}

// An archive's path, or the system's reason, as standard error shows it.
std::string ShownArchive(const char* archive) {
  return Shown(archive, TextKind::kPath, StandardStream::kError);
}

// Lists one archive; false when it could not be read whole (or, testing,
// when a member would not come out).
bool ListArchive(const Options& options, const char* archive) {
  std::string reason;
  FILE* file = OpenFileForReading(archive, &reason);
  if (file == nullptr) {
    PrintErr("kobrex-list: cannot open %s: %s\n", ShownArchive(archive).c_str(),
             ShownArchive(reason.c_str()).c_str());
    return false;
  }
  uint64_t size = 0;
  Recognition recognition;
  if (!RecognizeArchiveFile(file, &size, &recognition)) {
    reason = LastErrorReason();
    std::fclose(file);
    PrintErr("kobrex-list: cannot read %s: %s\n", ShownArchive(archive).c_str(),
             ShownArchive(reason.c_str()).c_str());
    return false;
  }
  if (recognition.layout == ArchiveLayout::kUnknown) {
    std::fclose(file);
    if (recognition.truncated_from != 0) {
      PrintErr("kobrex-list: %s is truncated: its header says %s bytes, the file has %s\n",
               ShownArchive(archive).c_str(),
               GroupedNumber(recognition.truncated_from).c_str(), GroupedNumber(size).c_str());
    } else {
      PrintErr("kobrex-list: %s is not an archive of a known layout\n",
               ShownArchive(archive).c_str());
    }
    return false;
  }
  // A directory that runs past the end: kobrex's own text is listed, and
  // what it means is said.
  uint64_t directory_end =
      DirectoryEnd(ShapeOf(recognition.layout),
                   recognition.entry_count > 0 ? static_cast<uint64_t>(recognition.entry_count) : 0);
  if (directory_end > size) {
    PrintErr("kobrex-list: %s is truncated: its directory needs %s bytes, the file has %s\n",
             ShownArchive(archive).c_str(), GroupedNumber(directory_end).c_str(), GroupedNumber(size).c_str());
  }
  Listing listing;
  listing.options = &options;
  MemberAction action = {ListMember, KeepArchiveError, &listing};
  // Without --test the directory is all that is read, and of each member
  // the bytes that tell its codec.
  action.head_only = !options.test;
  bool complete = WalkArchive(file, recognition, "", action);
  std::fclose(file);
  if (options.json) {
    PrintJson(archive, recognition.layout, recognition.entry_count, size, listing);
  } else {
    PrintText(archive, recognition.layout, recognition.entry_count, size, listing);
  }
  return complete && listing.error.empty();
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
  // On Windows the arguments are read as Unicode: one that is no Unicode
  // text would name another archive than the one typed.
  ProgramArguments program_arguments;
  LoadProgramArguments(argc, argv, &program_arguments);
  ChooseOutputEncoding();
  for (int k = 1; k < program_arguments.count; ++k) {
    if (program_arguments.exact != nullptr && !program_arguments.exact[k]) {
      PrintErr("kobrex-list: the argument %s is no Unicode text (a half of a surrogate "
               "pair alone)\n",
               Shown(program_arguments.values[k], TextKind::kPath, StandardStream::kError).c_str());
      return 1;
    }
  }
  Options options;
  int arguments = ParseArguments(program_arguments.count, program_arguments.values, &options);
  if (arguments >= 0) return arguments;
  int status = 0;
  for (const std::string& archive : options.archives) {
    if (!ListArchive(options, archive.c_str())) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardStreams();
  // Output that did not arrive fails the run, whatever else went well.
  return EndOutput("kobrex-list", Run(argc, argv));
}
