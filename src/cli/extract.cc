#include "cli/extract.h"

#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "archive/member_name.h"
#include "archive/member_pattern.h"
#include "common/messages.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/progress.h"

namespace {

// Where the lines of a run go, and how.
struct Lines {
  // Standard output, or with -c standard error.
  StandardStream stream = StandardStream::kOutput;
  // A member's line is held until it ends (-q, which prints it only when
  // the member failed; -c, whose lines share standard error with the
  // progress line), else printed as its parts come.
  bool hold = false;
  bool quiet = false;
  std::string held;
  // The destination that could not be made or opened is told once: the
  // same reason would stand for every member.
  bool destination_told = false;
  bool archive_error = false;  // the directory was unsound: its members were not seen
  bool size_told = false;      // the member's line has its size part
  // A progress line for a long member, on a terminal that does not show
  // the lines themselves.
  bool progress_wanted = false;
  Progress progress;
  // The patterns, and which matched a member.
  const std::vector<std::string>* patterns = nullptr;
  std::vector<bool> matched;
};

Lines g_lines;

// A part of a line, made for the lines' stream already: printed, or held
// until the line ends.
void Part(const std::string& text) {
  if (g_lines.hold) {
    g_lines.held += text;
  } else if (g_lines.stream == StandardStream::kOutput) {
    WriteOut(text.data(), text.size());
  } else {
    PrintErr("%s", text.c_str());
  }
}

// The member's line is over: a held one is printed unless it is the line
// of a member that came out and only failures are wanted.
void EndHeld(bool failed) {
  EndProgress(&g_lines.progress);
  if (!g_lines.hold) return;
  if (failed || !g_lines.quiet) {
    if (g_lines.stream == StandardStream::kOutput) {
      WriteOut(g_lines.held.data(), g_lines.held.size());
    } else {
      PrintErr("%s", g_lines.held.c_str());
    }
  }
  g_lines.held.clear();
}

// A member's path below the destination as `stream` shows it: the prefix as
// typed, the member's name as its file is named.
std::string ShownMemberPath(const OutputPath& path, StandardStream stream) {
  std::string prefix(path.text, path.name_start);
  return Shown(prefix.c_str(), TextKind::kPath, stream) +
         Shown(path.text + path.name_start, TextKind::kName, stream);
}

std::string ShownError(const char* text) {
  return Shown(text, TextKind::kPath, StandardStream::kError);
}

// A member's console line, made of the texts as its steps are told:
// "<path>. <n> bytes", then " -> <m> bytes." when decoded or "." when
// stored, then "ok"; or an error text, after a "." that closes the size
// part when it was not told, so that every line reads
// "<path>. <n> bytes[ -> <m> bytes].<end>".
void BeginLine(void*, const MemberPlan& plan) {
  Part(Formatted(g_lines.stream, MSG_MEMBER, ShownMemberPath(plan.path, g_lines.stream).c_str(),
                 plan.stored_size));
  g_lines.size_told = false;
  if (g_lines.progress_wanted) {
    BeginProgress(&g_lines.progress, true, ShownMemberPath(plan.path, StandardStream::kError),
                  plan.decoded_size);
  }
}

void SizePart(void*, const MemberPlan& plan, bool decoded) {
  g_lines.size_told = true;
  if (decoded) {
    Part(Formatted(g_lines.stream, MSG_DECODED, plan.decoded_size));
  } else {
    Part(Formatted(g_lines.stream, MSG_STORED));
  }
}

void EndLineOk(void*, const MemberPlan&) {
  Part(Formatted(g_lines.stream, MSG_OK));
  EndHeld(false);
}

void TellProgressOf(void*, const MemberPlan&, uint64_t done) {
  TellProgress(&g_lines.progress, done);
}

// The line ends with kobrex's text; the system's reason, where it gave one,
// follows on standard error.
void EndLineWithError(void*, const MemberPlan& plan, MemberFate fate, bool after_size_part,
                      const OutputFailure& why) {
  if (!after_size_part) Part(Formatted(g_lines.stream, MSG_STORED));
  const char* format = MemberFateMessage(fate);
  if (fate == MemberFate::kOpenFailed || fate == MemberFate::kWriteFailed) {
    Part(Formatted(g_lines.stream, format, ShownMemberPath(plan.path, g_lines.stream).c_str()));
  } else {
    Part(Formatted(g_lines.stream, format, plan.size_shown));
  }
  EndHeld(true);
  if (why.reason == nullptr) return;
  if (why.at_destination) {
    if (g_lines.destination_told) return;
    g_lines.destination_told = true;
    std::string prefix(plan.path.text, plan.path.name_start);
    PrintErr("kobrex: %s: %s\n", ShownError(prefix.c_str()).c_str(), ShownError(why.reason).c_str());
    return;
  }
  PrintErr("kobrex: %s: %s\n", ShownMemberPath(plan.path, StandardStream::kError).c_str(),
           ShownError(why.reason).c_str());
}

// -k: the line ends in "kept", the size part told when it was not; a note
// says what stands at the member's path.
void EndLineKept(void* context, const MemberPlan& plan, Standing what) {
  if (!g_lines.size_told) SizePart(context, plan, plan.codec != MemberCodec::kStored);
  Part(Formatted(g_lines.stream, "kept\n"));
  EndHeld(false);
  if (g_lines.quiet) return;
  const char* there = what == Standing::kFile     ? "a file is there"
                      : what == Standing::kFolder ? "a folder is there"
                      : what == Standing::kLink   ? "a link is there"
                                                  : "something is there";
  PrintErr("kobrex: %s: %s, kept\n", ShownMemberPath(plan.path, StandardStream::kError).c_str(),
           there);
}

void PrintArchiveError(void*, const char* format, int32_t value) {
  g_lines.archive_error = true;
  if (g_lines.stream == StandardStream::kOutput) {
    PrintOut(format, value);
  } else {
    PrintErr(format, value);
  }
}

// MEMBER patterns: a member is taken when one matches its path below the
// destination ('/' between folders, as its file is named).
bool WantedByPattern(void*, const MemberPlan& plan) {
  std::string path = MemberPathOnDisk(plan.path.text + plan.path.name_start, '/');
  bool wanted = false;
  for (size_t k = 0; k < g_lines.patterns->size(); ++k) {
    if (MatchesPattern((*g_lines.patterns)[k], path)) {
      g_lines.matched[k] = true;
      wanted = true;
    }
  }
  return wanted;
}

// A line of the run itself (the banner, the Extract line, an archive's
// error), in the lines' stream.
void RunLine(const char* format, const char* argument = nullptr, const char* second = nullptr) {
  if (g_lines.stream == StandardStream::kOutput) {
    PrintOut(format, argument, second);
  } else {
    PrintErr(format, argument, second);
  }
}

}  // namespace

void DestinationWasTold() { g_lines.destination_told = true; }

int ExtractArchiveFile(const char* target_file, const char* prefix, const RunChoices& choices) {
  g_lines.stream = choices.to_standard_output ? StandardStream::kError : StandardStream::kOutput;
  g_lines.quiet = choices.quiet;
  g_lines.hold = choices.quiet || choices.to_standard_output;
  // Only where the terminal does not show the lines themselves.
  g_lines.progress_wanted = StreamIsTerminal(StandardStream::kError) &&
                            (choices.quiet || choices.to_standard_output ||
                             !StreamIsTerminal(StandardStream::kOutput));
  bool show_run_lines = !choices.quiet && !choices.to_standard_output;
  if (show_run_lines || target_file[0] == '\0') RunLine(MSG_BANNER);
  if (target_file[0] == '\0') {
    RunLine(MSG_USAGE);
    RunLine(MSG_USAGE_TARGET);
    RunLine(MSG_USAGE_DEST);
    return kExitUsage;
  }

  std::string reason;
  FILE* file = OpenFileForReading(target_file, &reason);
  if (file == nullptr) {
    RunLine(MSG_OPEN_FAILED, Shown(target_file, TextKind::kPath, g_lines.stream).c_str());
    PrintErr("kobrex: %s: %s\n", ShownError(target_file).c_str(), ShownError(reason.c_str()).c_str());
    return kExitFailure;
  }
  if (show_run_lines) {
    RunLine(MSG_EXTRACT, Shown(target_file, TextKind::kPath).c_str(),
            Shown(prefix, TextKind::kPath).c_str());
  }

  ExtractionReport lines = {BeginLine, SizePart, EndLineOk, EndLineWithError, PrintArchiveError,
                            nullptr};
  lines.kept = EndLineKept;
  lines.progress = TellProgressOf;
  ExtractionChoices taken;
  taken.keep_existing = choices.keep;
  taken.to_standard_output = choices.to_standard_output;
  if (!choices.members.empty()) {
    g_lines.patterns = &choices.members;
    g_lines.matched.assign(choices.members.size(), false);
    taken.wanted = WantedByPattern;
  }

  int status = kExitSuccess;
  uint64_t file_size = 0;
  Recognition recognition;
  if (!RecognizeArchiveFile(file, &file_size, &recognition)) {
    RunLine(MSG_READ_FAILED);
    status = kExitFailure;
  } else if (recognition.layout == ArchiveLayout::kUnknown) {
    RunLine(MSG_UNKNOWN_FORMAT, Shown(target_file, TextKind::kPath, g_lines.stream).c_str());
    status = kExitFailure;
  } else {
    if (!ExtractArchive(file, recognition, prefix, lines, taken)) status = kExitFailure;
    // A pattern no member matched names nothing the user meant to get.
    for (size_t k = 0; k < g_lines.matched.size() && !g_lines.archive_error; ++k) {
      if (g_lines.matched[k]) continue;
      PrintErr("kobrex: no member matches '%s'\n", ShownError(choices.members[k].c_str()).c_str());
      status = kExitFailure;
    }
  }
  std::fclose(file);
  return status;
}
