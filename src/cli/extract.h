// kobrex's run over one archive: its banner and usage, the archive opened
// and announced, then unpacked member by member, each member's line printed
// as it goes.
#ifndef KOBREX_CLI_EXTRACT_H_
#define KOBREX_CLI_EXTRACT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Exit statuses of a run. An interrupted run ends with 130.
constexpr int kExitSuccess = 0;  // extracted; every member written completely
constexpr int kExitFailure = 1;  // an error was reported
constexpr int kExitUsage = 2;    // no target, or a wrong argument

// What the options ask of a run.
struct RunChoices {
  // Shell patterns (MEMBER...): only the members whose path below the
  // destination matches one are taken; none: every member. A pattern that
  // matches no member is told on standard error and fails the run.
  std::vector<std::string> members;
  // -c: the members' bytes to standard output and nothing to disk; their
  // lines to standard error, without the banner and the Extract line.
  bool to_standard_output = false;
  // -k: what stands at a member's path is kept; the member's line ends in
  // "kept" and a note on standard error says what is there.
  bool keep = false;
  // -q: only the lines of failed members (and of the archive's own
  // errors), with their reasons.
  bool quiet = false;
};

// The destination could not be made, and that was told: the members that
// cannot be opened there for it do not tell it again.
void DestinationWasTold();

// Prints the banner and the usage when `target_file` is empty; otherwise
// opens the target, announces the extraction and hands the archive to its
// reader. `prefix` is the destination prefix, empty or ending in a
// separator. Returns the exit status.
int ExtractArchiveFile(const char* target_file, const char* prefix,
                       const RunChoices& choices = RunChoices());

#endif  // KOBREX_CLI_EXTRACT_H_
