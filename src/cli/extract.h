// kobrex's run over one archive: its banner and usage, the archive opened
// and announced, then unpacked member by member.
#ifndef KOBREX_CLI_EXTRACT_H_
#define KOBREX_CLI_EXTRACT_H_

#include <cstdint>
#include <cstdio>

// Exit statuses of a run. An interrupted run ends with 130.
constexpr int kExitSuccess = 0;  // extracted; every member written completely
constexpr int kExitFailure = 1;  // an error was reported
constexpr int kExitUsage = 2;    // no target was given; the usage was shown

// The destination could not be made, and that was told: the members that
// cannot be opened there for it do not tell it again.
void DestinationWasTold();

// Prints the banner (when `show_banner` is set) and the usage when
// `target_file` is empty; otherwise opens the target, announces the
// extraction and hands the archive to its reader. `prefix` is the
// destination prefix, empty or ending in a separator. Returns the exit status.
int ExtractArchiveFile(const char* target_file, const char* prefix, bool show_banner);

#endif  // KOBREX_CLI_EXTRACT_H_
