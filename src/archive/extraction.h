// Extraction: every member of an archive written to a file of its own below
// the destination, as kobrex does it, each member's steps told to a report
// that makes them the member's console line.
//
// A member's output goes to a new temporary file beside its final path and
// is moved over that path only once complete, so a member that fails never
// destroys a file that was there and never leaves a partial file. Coded
// members small enough to be decoded whole are written by the output thread
// while the next ones are decoded, and larger ones a window at a time by a
// writer thread while the next window is decoded; everything the report
// sees, and every file made, moved or removed, is still done one member at
// a time, in directory order.
#ifndef KOBREX_ARCHIVE_EXTRACTION_H_
#define KOBREX_ARCHIVE_EXTRACTION_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archive/archive.h"
#include "archive/member_name.h"
#include "archive/member_plan.h"
#include "platform/member_output.h"

// Why a member's output failed, where the system said: its reason, and
// whether it was the destination itself that could not be opened (the same
// for every member then).
struct OutputFailure {
  const char* reason;  // null when the system gave none
  bool at_destination;
};

// What becomes of each member, told as it happens. A member is begun, then
// either its data is written and it is placed, or it fails: before any
// data was written, or after (a move that failed). `placed` comes with the
// ending signals held back, together with the move it tells of.
struct ExtractionReport {
  void (*begin)(void* context, const MemberPlan& plan);
  void (*written)(void* context, const MemberPlan& plan, bool decoded);
  void (*placed)(void* context, const MemberPlan& plan);
  void (*failed)(void* context, const MemberPlan& plan, MemberFate fate, bool after_written,
                 const OutputFailure& why);
  // An error of the directory that ends the walk before any member (its
  // text printf-formatted with `value`).
  void (*archive_error)(void* context, const char* format, int32_t value);
  void* context;
  // Optional. A member not written because something stands at its path,
  // which is kept (ExtractionChoices::keep_existing); begun, never failed.
  void (*kept)(void* context, const MemberPlan& plan, Standing what) = nullptr;
  // Optional. `done` of a member's decoded bytes are written, told as they
  // go for the members written as they are decoded (not the small ones the
  // output thread writes).
  void (*progress)(void* context, const MemberPlan& plan, uint64_t done) = nullptr;
};

// What an extraction takes, and where it puts it.
struct ExtractionChoices {
  // Whether a member is taken (null: every one), asked with its index and
  // path only: one not taken is passed over, its bytes never read, and
  // nothing is told of it.
  bool (*wanted)(void* context, const MemberPlan& plan) = nullptr;
  void* context = nullptr;
  // A member at whose path something stands already is not written, and
  // what stands there is kept: also what comes there while the member is
  // being written.
  bool keep_existing = false;
  // Every member's bytes to standard output, one after another in the
  // archive's order, in place of files: nothing is made on disk. A member
  // that is refused writes nothing there.
  bool to_standard_output = false;
  // Small coded members written by the output thread while the next are
  // decoded, and large ones written a window at a time while the next
  // window is decoded (kobrex); without it every member is done on the
  // calling thread, and nothing is shared with another extraction (the
  // library).
  bool use_output_thread = true;
};

// Unpacks the recognised archive below `prefix` (empty, or ending in a
// separator). Returns true when the directory was sound and every member
// taken was written completely (or kept).
bool ExtractArchive(FILE* file, const Recognition& recognition, const char* prefix,
                    const ExtractionReport& report,
                    const ExtractionChoices& choices = ExtractionChoices());

// --- One member's output file, step by step ----------------------------------------

// Room for a temporary file's name, its terminator included.
constexpr size_t kTempNameSize = 24;

// Room for the folders of one member: the destination, then one for each
// folder of its name (a name of at most 63 bytes names at most 31).
constexpr size_t kMaxMemberFolders = 33;

// The temporary file a member is written to, and the folders that lead to
// it from the destination.
struct MemberOutput {
  FILE* file;
  bool keep_existing;           // what stands at the member's path stays
  const ExtractionReport* report;  // told of the progress; null for none
  const MemberPlan* plan;
  uint64_t done;                // bytes written
  char names[kMaxPath];                     // the member's name, each separator made a terminator
  OutputFolder folders[kMaxMemberFolders];  // [0] the destination, then the name's folders
  const char* folder_names[kMaxMemberFolders];  // the name of folders[k] within folders[k - 1]
  bool made[kMaxMemberFolders];                 // folders[k] was made for this member
  size_t depth;                                 // how many of `folders` are open
  const char* file_name;                        // the member's own name within the last folder
  char temp_name[kTempNameSize];                // empty when there is no temporary file
  char reason[256];     // the system's reason for a failure, empty for none
  bool at_destination;  // the failure was opening the destination itself
};

// Opens the folders of the member's name below the prefix, making those
// that are missing, and creates the temporary file in the last one, under a
// name that fits kMaxPath whenever the member's path does (Windows). Returns
// kUnpack, or why not: kBadName when a folder of the name is a link,
// kWriteFailed when no free temporary name was found, kOpenFailed when a
// folder or the file cannot be made, the system's reason then in `reason`;
// with `keep_existing`, kKept when something stands at the member's path,
// told in `standing`.
MemberFate OpenMemberOutput(const OutputPath& path, bool keep_existing, MemberOutput* output,
                            Standing* standing);

// Closes the file, whose data was `written` completely, moves it into
// place, and tells so; on failure the temporary file is removed and the
// failure told. Returns true when the member is complete.
bool FinishMemberOutput(MemberOutput* output, const MemberPlan& plan, bool decoded, bool written,
                        const ExtractionReport& report);

// Closes and removes the temporary file of a member that failed, removes
// the folders made for it, and closes its folders.
void DiscardMemberOutput(MemberOutput* output);

#endif  // KOBREX_ARCHIVE_EXTRACTION_H_
