// What kobrex-pack's two ways of working, making an archive and rebuilding
// one (--from), share: their messages and the problems found before
// anything is written, the checks on OUT and the temporary archive moved
// there, the coders and the workers that code small members ahead of their
// turn, and the reading and writing every member passes through.
#ifndef KOBREX_PACK_PACK_H_
#define KOBREX_PACK_PACK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/layout.h"
#include "codec/encode_stream.h"
#include "platform/console.h"
#include "platform/files.h"

// --- Messages -------------------------------------------------------------------

// Where the messages and listing lines of the packing done on the calling
// thread go: for kobrex-pack (no report set) standard error and standard
// output; for the library, to the report, each message whole, without
// "kobrex-pack: " and its line end, each listing line with its line end.
struct PackReport {
  void (*message)(void* context, const std::string& text);
  void (*listing)(void* context, const std::string& text);
  void* context;
};
void SetPackReport(const PackReport* report);

// A line of the listing (--list; --from -v): standard output when
// `listing`, else standard error, or the report.
void ReportLine(bool listing, const char* format, ...);

// "kobrex-pack: " and the formatted text, on standard error. Fail returns
// the exit status 1.
int Fail(const char* format, ...);
void Warn(const char* format, ...);

// A wrong argument: named, with the way to the help; returns exit status 2.
int WrongArgument(const char* format, ...);

// The problems found before anything is written, all of them reported.
// With --keep-going a problem with one input leaves that input out (told,
// and counted apart) instead of stopping the run.
struct Problems {
  int count = 0;
  bool keep_going = false;
  int left_out = 0;
};
void Problem(Problems* problems, const char* format, ...);

// A problem with one input: with keep_going it is told with "; left out"
// and counted as left out (true: leave the input out and go on), else it
// is a problem like any other (false).
bool InputProblem(Problems* problems, const char* format, ...);

// Ends the run with the summary of the problems found: exit status 1.
int FailForProblems(const Problems& problems);

// After an archive was written with inputs left out: says how many, and
// returns 1, as zip does with warnings; 0 when none was.
int TellLeftOut(const Problems& problems);

// A path as the system spells it (or a message made of paths and the
// system's reasons), a member's name (code page 932), and one of kobrex's
// texts (code page 932), each as `stream` shows it: in the encoding of the
// locale or console, one for the whole line.
std::string ShownPath(const std::string& path, StandardStream stream = StandardStream::kError);
std::string ShownName(const std::string& name, StandardStream stream = StandardStream::kError);
std::string ShownText(const std::string& text, StandardStream stream = StandardStream::kError);

// `format` filled with one or two strings.
std::string Describe(const char* format, const std::string& a, const std::string& b = "");

// --- OUT ------------------------------------------------------------------------

// What stands in the way of writing `out`: a folder, a link, a device, a
// missing folder, or a file that exists when `force` is not set; nothing
// when `listing`, which writes nothing. The identity of a file at `out`
// goes to `out_identity`, so that it is never read as an input.
void CheckOut(const std::string& out, bool force, bool listing, FileIdentity* out_identity,
              Problems* problems);

// True when OUT is "-": the archive goes to standard output, built first
// in a temporary file of the system's temporary folder (its directory comes
// before its members, and is known only once they are coded).
bool IsStandardOutput(const std::string& out);

// Creates the temporary archive beside `out` (for "-" in the temporary
// folder), under a name no one can foresee, its path in `temp`; null with
// the message given. From then on an ending signal removes it.
FILE* CreateTemporaryArchive(const std::string& out, std::string* temp);

// Moves the complete temporary archive to `out` (over a file there only
// when `force`), or for "-" copies it to standard output and removes it;
// returns 0, or 1 with the message given.
int PlaceTemporaryArchive(FILE* file, const std::string& temp, const std::string& out, bool force);

// --- Progress ---------------------------------------------------------------------

// One progress line for work on `total` bytes of input, when `enabled` and
// standard error is a terminal (see platform/progress.h).
void BeginPackProgress(const std::string& label, uint64_t total, bool enabled);
// `within` bytes of the member in hand are done (read, coded or compared).
void TellPackProgress(uint64_t within);
// The member in hand is done: its `bytes` count, and the next begins at 0.
void FinishPackProgressPart(uint64_t bytes);
void EndPackProgress();

// --- Reading and writing -----------------------------------------------------------

// Reads from an input file, keeping the reason of a failure: the bytes
// read, 0 at its end, -1 on failure (the coders' input).
struct FileReader {
  FILE* file;
  std::string reason;
  uint64_t count = 0;  // bytes read, told to the progress line
};
int64_t ReadFile(void* context, uint8_t* buffer, size_t size);

// True when `file` holds no more bytes (the file did not grow).
bool AtEnd(FILE* file);

// Writes into the archive, keeping the reason of a failure; counts only
// when there is no archive (--list). The coders' output.
struct ArchiveWriter {
  FILE* file;
  uint64_t count;
  std::string reason;
};
bool WriteArchiveBytes(void* context, const uint8_t* bytes, size_t size);

// True when stored bytes beginning with `head` (`size` bytes in all) would
// be taken by kobrex for a stream of the layout's codec, and decoded.
bool LooksCoded(ArchiveLayout layout, const uint8_t* head, uint64_t size);

// The most bytes a member coded with the layout's codec may hold, so that
// kobrex can decode it.
uint64_t CodableSize(ArchiveLayout layout);

// Writes the SSZL header of a stream of `coded_size` bytes that decodes to
// `size` at `at` in `archive`, once the stream behind it is written.
bool WriteSszlHeaderAt(FILE* archive, uint64_t at, uint64_t coded_size, uint32_t size);

// --- Coding ----------------------------------------------------------------------

// The encoders of one thread at one level, made on first use and kept for
// the members after it.
struct Coders {
  int level = 9;
  struct SszlEncoder* sszl = nullptr;
  struct Wp16Encoder* wp16 = nullptr;
  uint8_t* segment_input = nullptr;  // a segment and its history, read for coding
};
void FreeCoders(Coders* coders);

// Codes `size` bytes from `input` with the layout's codec into `output`;
// `check`: decoding every item again as it goes.
EncodeStatus CodeMember(Coders* coders, ArchiveLayout layout, const EncodeInput& input,
                        uint32_t size, const EncodeOutput& output, bool check,
                        uint64_t* stream_size);

// Members larger than this are coded in segments of this size, each with
// the kSegmentHistory bytes before it as its history, as many at once as
// there are workers, and joined into one stream: the stream is the same
// whatever the number of workers. Each segment holds its input, its
// history and its coded bytes from its coding until it is joined, and at
// most two more segments than workers are held at once.
constexpr uint32_t kSegmentSize = 1u << 20;

// Codes `size` bytes of `file`, from its start, with the layout's codec
// into `output`, in segments on up to `threads` workers (the calling
// thread alone when fewer than two), or as one stream when `size` is at
// most kWholeMemberLimit, the same stream as CodeMember's: a member's
// stream is the same whichever way it was coded. First the header (SSZL's with packed_size
// 0, for WriteSszlHeaderAt once the stream is written), then the joined
// items. `check`: the joined stream decoded again as it is written, by the
// decoder that extraction runs, and compared part by part with the input,
// by a hash of each segment taken while it was in memory (kMismatch); and
// the history each segment read compared with the end of the segment
// before it (kReadFailed with no reason: the file changed while it was
// packed). Leaves the file's position at `size`; a failed
// read's reason goes to `read_reason`.
EncodeStatus CodeMemberInSegments(Coders* coders, ArchiveLayout layout, FILE* file, uint32_t size,
                                  const EncodeOutput& output, int threads, bool check,
                                  std::string* read_reason, uint64_t* stream_size);

// Where the segments are read from: `read_at` puts exactly `size` bytes
// from `offset` into `into`, or returns false, with the system's reason in
// `reason` when there is one (none: the input ended early).
struct SegmentSource {
  bool (*read_at)(void* context, uint64_t offset, uint8_t* into, size_t size, std::string* reason);
  void* context;
};

// The same, reading from `source`.
EncodeStatus CodeMemberInSegments(Coders* coders, ArchiveLayout layout, const SegmentSource& source,
                                  uint32_t size, const EncodeOutput& output, int threads,
                                  bool check, std::string* read_reason, uint64_t* stream_size);

// The message for an encoder's failure on the file `path`, writing `out`;
// empty for kOk.
std::string EncodeFailure(EncodeStatus status, const std::string& path,
                          const std::string& read_reason, const std::string& out,
                          const std::string& write_reason);

// --- Members coded ahead of their turn -----------------------------------------------
//
// Members up to kWholeMemberLimit bytes are read and coded whole by worker
// threads, one per processor (at most kMaxThreads), ahead of their turn;
// larger ones stream through the encoder into the archive when their turn
// comes. What the members coded whole hold at once, their results waiting
// to be written included, stays within kWholeMemberBudget.

constexpr uint64_t kWholeMemberLimit = 2u << 20;
constexpr uint64_t kWholeMemberBudget = 24u << 20;
constexpr int kMaxThreads = 8;

struct WorkPool;

// The jobs, claimed in order: job k holds `cost(context, k)` bytes of the
// budget from its start until it is released, and is done on a worker by
// `run(context, k, coders)`.
struct PoolWork {
  size_t count;
  uint64_t (*cost)(void* context, size_t job);
  void (*run)(void* context, size_t job, Coders* coders);
  void* context;
  int level;  // of the workers' coders
  uint64_t budget = kWholeMemberBudget;  // what the claimed jobs may hold at once
};

// Starts up to `threads` workers on the jobs; null when fewer than two jobs
// or threads would run (each job is then done in its turn by the caller).
WorkPool* StartWorkPool(const PoolWork& work, int threads);

// Returns once job `job` is done.
void AwaitJob(WorkPool* pool, size_t job);

// Gives job `job`'s share of the budget back, its result written.
void ReleaseJob(WorkPool* pool, size_t job);

// Stops the workers (a job not yet begun is never begun) and frees the pool.
void StopWorkPool(WorkPool* pool);

#endif  // KOBREX_PACK_PACK_H_
