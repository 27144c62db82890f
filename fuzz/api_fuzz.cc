// The C interface under random call sequences: the input is a script and an
// archive (its first byte says how many script bytes follow; the rest is
// the archive, written to a file in /dev/shm). Every member kobrex accepts
// is read through once as the reference; then the script opens, reads,
// seeks and closes readers, looks members up, extracts, closes the archive
// while readers live on, packs and rebuilds, and passes null pointers and
// indexes out of range where the contract allows them. Nothing may crash or
// leak (libFuzzer's leak check runs after each input), and every answer
// must agree: reads give the reference's bytes at the reader's place,
// extraction writes them, refused members are refused everywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "kobrex.h"

namespace {

// The harness splits each input into a script and an archive, opens the archive, copies every
// member's entry into the one static State, and reads the sound small members through once as the
// reference. It then runs up to 48 script steps, each picking a call and taking its arguments from
// the following script bytes. Every helper reaches the tables through `state`, so they must be
// filled before the first step. A step may close the archive, so each helper also handles a null
// archive, and readers opened before the close stay in their slots and keep being used.
const char kHarness[] = "api_fuzz";

// Members larger than this are only opened, read a little and sought
// within it: they take the same paths, only longer.
constexpr uint64_t kLargestRead = 64u << 10;
// Inputs longer than this are skipped whole at entry.
constexpr size_t kLargestArchive = 64u << 10;
// Reader slots; a script byte picks one modulo this count.
constexpr size_t kReaders = 4;

// Any failed condition ends the run through fuzz_files::Fail, naming the harness, the broken rule
// and an optional detail such as a member name.
void Check(bool condition, const char* what, const std::string& detail = "") {
  if (!condition) fuzz_files::Fail(kHarness, what, detail);
}

// A cursor over the script bytes; `at` only moves forward, up to `size`.
struct Script {
  const uint8_t* bytes;
  size_t size;
  size_t at;
};

// The next script byte, 0 once it is used up.
uint8_t Next(Script* script) { return script->at < script->size ? script->bytes[script->at++] : 0; }
// Big-endian, with used-up bytes read as zero: the bytes 01 02 followed by the end give
// 0x01020000.
uint32_t Next32(Script* script) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value = value << 8 | Next(script);
  return value;
}

// `position` is where the harness expects the reader to be, kept to the member's size; `index` is
// only meaningful while `handle` is set.
struct Reader {
  kobrex_reader* handle = nullptr;
  size_t index = 0;
  uint64_t position = 0;
};

// One instance serves every input; the per-member vectors all hold `count` entries, indexed by
// member index, and are reassigned after each successful open.
struct State {
  std::string base;
  std::string path;  // the archive
  kobrex_archive* archive = nullptr;
  size_t count = 0;
  // `members` holds pointers into the archive, so `names` keeps the copies that the checks use
  // once the archive is closed.
  std::vector<kobrex_member> members;     // as first listed (valid while open)
  std::vector<std::string> names;         // copies, valid after the close
  std::vector<kobrex_fate> fates;
  std::vector<uint32_t> sizes;
  std::vector<bool> read_whole;           // the reference holds the member whole
  std::vector<std::string> reference;     // decoded bytes of the members read whole
  Reader readers[kReaders];
  int folders = 0;
  // Extractions, packs and rebuilds cost far more than the other calls:
  // a run makes at most two extractions and one pack and rebuild.
  int extractions = 0;
  // Set by the first pack, so each input packs and rebuilds at most once.
  bool packed = false;
  uint8_t buffer[kLargestRead + 1];
};

// Points at the static State in the entry point, for the helpers.
State* state = nullptr;

// 0xFF gives SIZE_MAX; any other byte gives an index up to two past the end. With 3 members, 9 % 5
// = 4, two past the end; with none, only 0 or 1, both out of range.
size_t PickIndex(Script* script, size_t count) {
  uint8_t pick = Next(script);
  if (pick == 0xFF) return SIZE_MAX;
  return pick % (count + 2);  // one or two past the end now and then
}

// Reads the member through `reader` in pieces of sizes that vary; the bytes
// read, or false when the reader failed.
bool ReadThrough(kobrex_reader* reader, std::string* bytes) {
  // The sizes cycle; the largest equals kLargestRead, so every piece fits `state->buffer`.
  static const size_t kPieces[] = {65536, 1, 4093, 512, 30000, 4096, 7};
  bytes->clear();
  for (size_t piece = 0;; ++piece) {
    size_t want = kPieces[piece % (sizeof kPieces / sizeof kPieces[0])];
    // Preset to nonzero, so the loop ends only on a zero count that the call itself stored.
    size_t got = 1;
    if (kobrex_reader_read(reader, state->buffer, want, &got) != KOBREX_OK) return false;
    Check(got <= want, "a read gave more than asked");
    if (got == 0) return true;
    bytes->append(reinterpret_cast<char*>(state->buffer), got);
    // The reference is taken only of members no larger than kLargestRead, so more bytes than that
    // mean a reader ran past the member's end.
    Check(bytes->size() <= kLargestRead, "a member reads past its size");
  }
}

// Compares a fresh member_at answer with the rules of the interface and with the names listed at
// open; the archive must be open.
void CheckMember(size_t index) {
  kobrex_member member;
  Check(kobrex_member_at(state->archive, index, &member) == KOBREX_OK, "member_at failed");
  Check(member.index == index, "member_at gave another index");
  Check(member.name != nullptr && member.stored_name != nullptr, "a member without its names");
  Check(std::strlen(reinterpret_cast<const char*>(member.stored_name)) == member.stored_name_size,
        "stored_name_size is not the name's");
  Check((member.fate == KOBREX_FATE_OK) == (member.problem == nullptr),
        "a problem told for a sound member, or none for a refused one");
  Check(member.codec != KOBREX_CODEC_UNKNOWN || member.size == 0, "an unknown codec with a size");
  Check(member.codec != KOBREX_CODEC_STORED || member.fate != KOBREX_FATE_OK ||
            member.size == member.stored_size,
        "a stored member of another size");
  size_t found = SIZE_MAX;
  Check(kobrex_find(state->archive, member.name, &found) == KOBREX_OK, "find misses a member");
  size_t first = 0;
  while (state->names[first] != member.name) ++first;
  Check(found == first, "find gives another member than the first of its name");
}

// Also runs on empty slots, passing null to kobrex_reader_close; clearing the handle marks the
// slot empty for Read and Seek.
void CloseReader(Reader* reader) {
  kobrex_reader_close(reader->handle);
  reader->handle = nullptr;
}

// Any reader already in the slot is closed first, so a slot never holds two handles; a 0xFE byte
// asks for the call with no place to store the handle.
void OpenReader(Script* script) {
  Reader* reader = &state->readers[Next(script) % kReaders];
  CloseReader(reader);
  size_t index = PickIndex(script, state->count);
  kobrex_reader** place = Next(script) == 0xFE ? nullptr : &reader->handle;
  kobrex_status status = kobrex_reader_open(state->archive, index, place);
  if (place == nullptr) {
    Check(status == KOBREX_E_ARGUMENT, "a reader opened without its place");
    return;
  }
  // After a step that closed the archive, `count` is still the old one, but any open must fail and
  // leave the handle null.
  if (state->archive == nullptr || index >= state->count) {
    Check(status == KOBREX_E_ARGUMENT && reader->handle == nullptr, "a reader of no member");
    return;
  }
  if (state->fates[index] != KOBREX_FATE_OK) {
    Check(status == KOBREX_E_MEMBER && reader->handle == nullptr, "a refused member opened");
    return;
  }
  Check(status == KOBREX_OK && reader->handle != nullptr, "a sound member's reader failed",
        kobrex_last_error());
  reader->index = index;
  reader->position = 0;
}

void Read(Script* script) {
  Reader* reader = &state->readers[Next(script) % kReaders];
  uint8_t kind = Next(script);
  // Bytes below 64 are the size itself; 64 to 127 give multiples of 257 (64 gives 257, 127 gives
  // 16448); the rest take four more bytes, giving at most kLargestRead.
  size_t want = kind < 64 ? kind : kind < 128 ? (kind - 63) * 257 : Next32(script) % (kLargestRead + 1);
  if (reader->handle == nullptr) {
    // Preset to nonzero so that the check proves a failed read zeroes the count.
    size_t got = 7;
    Check(kobrex_reader_read(nullptr, state->buffer, want, &got) == KOBREX_E_ARGUMENT && got == 0,
          "a read without a reader");
    return;
  }
  if (kind == 0xFF) {
    Check(kobrex_reader_read(reader->handle, state->buffer, 1, nullptr) == KOBREX_E_ARGUMENT,
          "a read without a place for its count");
    Check(kobrex_reader_read(reader->handle, nullptr, 1, nullptr) == KOBREX_E_ARGUMENT,
          "a read without a buffer");
    return;
  }
  uint32_t size = state->sizes[reader->index];
  // Members with no reference are read only within their first kLargestRead bytes.
  if (!state->read_whole[reader->index] && reader->position + want > kLargestRead) return;
  size_t got = SIZE_MAX;
  // A zero-length read with an odd kind passes a null buffer, which must still succeed.
  void* buffer = want == 0 && (kind & 1) ? nullptr : state->buffer;
  Check(kobrex_reader_read(reader->handle, buffer, want, &got) == KOBREX_OK, "a read failed",
        kobrex_last_error());
  // The bytes left after `position`, zero once it is at or past the end; the read must give the
  // smaller of this and `want`.
  uint64_t left = size - (reader->position < size ? reader->position : size);
  Check(got == (want < left ? want : left), "a read gave another count");
  if (state->read_whole[reader->index] && got != 0) {
    Check(std::memcmp(state->buffer, state->reference[reader->index].data() + reader->position,
                      got) == 0,
          "a read gave other bytes than the reference at its place");
  }
  reader->position += got;
}

void Seek(Script* script) {
  Reader* reader = &state->readers[Next(script) % kReaders];
  if (reader->handle == nullptr) {
    Check(kobrex_reader_seek(nullptr, 0) == KOBREX_E_ARGUMENT, "a seek without a reader");
    return;
  }
  uint32_t size = state->sizes[reader->index];
  uint8_t kind = Next(script);
  // Below 128 the offset is that fraction of the size, so a 1000-byte member and kind 64 give
  // 64000 / 127 = 503; 128 to 191 take any 32-bit offset; the rest sit just under UINT64_MAX, past
  // any end. Every seek must succeed, and the expected place is kept to the size.
  uint64_t offset = kind < 128 ? (uint64_t{size} * kind) / 127 : kind < 192 ? Next32(script)
                                                                            : UINT64_MAX - kind;
  if (!state->read_whole[reader->index] && offset > kLargestRead) return;
  Check(kobrex_reader_seek(reader->handle, offset) == KOBREX_OK, "a seek failed",
        kobrex_last_error());
  reader->position = offset < size ? offset : size;
}

struct Outcomes {
  std::map<size_t, kobrex_outcome> told;
};

// Records each outcome, failing if an index comes twice or a problem text comes with any outcome
// but a failure.
void TellOutcome(void* context, size_t index, kobrex_outcome outcome, const char* problem) {
  Outcomes* outcomes = static_cast<Outcomes*>(context);
  Check(outcomes->told.count(index) == 0, "a member told twice");
  Check((outcome == KOBREX_OUTCOME_FAILED) == (problem != nullptr),
        "a problem told with another outcome");
  outcomes->told[index] = outcome;
}

void Extract(Script* script) {
  if (state->archive == nullptr) {
    Check(kobrex_extract(nullptr, state->base.c_str(), nullptr, 0, 0, nullptr, nullptr) ==
              KOBREX_E_ARGUMENT,
          "an extraction of no archive");
    return;
  }
  // Two extractions per input at most; closed-archive calls above are not counted.
  if (state->extractions == 2) return;
  ++state->extractions;
  // `folders` gives each extraction its own folder, and the pack below reuses it in its name.
  std::string out = state->base + "/out" + std::to_string(state->folders++);
  std::vector<size_t> indexes;
  size_t chosen = Next(script) % 4;
  // All members, a null list, is chosen only when every sound member has a reference, as the files
  // on disk are compared with it; refused members may be asked for, as they must fail.
  bool all = chosen == 0;
  for (size_t k = 0; k < state->count; ++k) {
    if (state->fates[k] == KOBREX_FATE_OK && !state->read_whole[k]) all = false;
  }
  if (!all) {
    size_t wanted = Next(script) % 8;
    for (size_t k = 0; k < wanted && state->count != 0; ++k) {
      size_t index = Next(script) % state->count;
      if (state->fates[index] == KOBREX_FATE_OK && !state->read_whole[index]) continue;
      indexes.push_back(index);
    }
    // A one-past-the-end index after a real choice, which must make the whole call fail.
    if (chosen == 1 && !indexes.empty()) indexes.push_back(state->count);  // one past the end
  }
  Outcomes outcomes;
  unsigned flags = Next(script) & 1 ? KOBREX_KEEP_EXISTING : 0;
  // An empty choice is a list of none, never null (which is all of them).
  static const size_t kNone = 0;
  // Null asks for every member, so an empty choice points at a single zero with a count of zero.
  const size_t* list = all ? nullptr : indexes.empty() ? &kNone : indexes.data();
  kobrex_status status =
      kobrex_extract(state->archive, out.c_str(), list, indexes.size(), flags, TellOutcome, &outcomes);
  // A choice with an index out of range must be refused before any member is told.
  if (!all && !indexes.empty() && indexes.back() == state->count) {
    Check(status == KOBREX_E_ARGUMENT && outcomes.told.empty(),
          "an extraction with a member out of range");
    fuzz_files::RemoveTree(out);
    return;
  }
  Check(status == KOBREX_OK || status == KOBREX_E_MEMBER, "an extraction failed as a whole",
        kobrex_last_error());
  // The members told, and what stands on disk: each path's file is the last
  // member written to it.
  std::vector<bool> asked(state->count, all);
  for (size_t index : indexes) asked[index] = true;
  std::map<std::string, size_t> last_written;
  bool failed = false;
  for (size_t k = 0; k < state->count; ++k) {
    auto told = outcomes.told.find(k);
    if (!asked[k]) {
      Check(told == outcomes.told.end(), "a member told that was not asked for");
      continue;
    }
    Check(told != outcomes.told.end(), "a member asked for is not told");
    if (told->second == KOBREX_OUTCOME_FAILED) failed = true;
    if (state->fates[k] != KOBREX_FATE_OK) {
      Check(told->second == KOBREX_OUTCOME_FAILED, "a refused member was written");
      continue;
    }
    // Later indexes overwrite earlier ones, so when two members share a name, the last one written
    // is the one whose bytes the file must hold.
    if (told->second == KOBREX_OUTCOME_WRITTEN) last_written[state->names[k]] = k;
  }
  // A failed outcome must give KOBREX_E_MEMBER; with none, the call must give KOBREX_OK unless the
  // archive reports a problem of its own.
  Check(failed ? status == KOBREX_E_MEMBER
               : status == KOBREX_OK || kobrex_archive_problem(state->archive) != nullptr,
        "the status and the outcomes disagree");
  std::map<std::string, std::string> files = fuzz_files::Snapshot(out);
  for (const auto& written : last_written) {
    auto file = files.find(written.first);
    Check(file != files.end(), "a member written has no file", written.first);
    Check(file->second == state->reference[written.second],
          "a member's file holds other bytes than its reader gives", written.first);
  }
  // The other way round: no file may stand in the folder that no written member names.
  for (const auto& file : files) {
    bool member = last_written.count(file.first) != 0;
    for (size_t k = 0; k < state->count && !member; ++k) {
      auto told = outcomes.told.find(k);
      member = told != outcomes.told.end() && told->second == KOBREX_OUTCOME_WRITTEN &&
               state->names[k] == file.first;
    }
    Check(member, "a file that no member written is named", file.first);
  }
  if (Next(script) % 4 == 0 && !state->packed) {
    state->packed = true;
    // Packed again from what was extracted, and rebuilt from it: the results
    // open, and the rebuild gives each member its bytes.
    std::string packed = state->base + "/packed" + std::to_string(state->folders);
    // The first field takes 1 to 9 from the script and the last field takes one script bit; pack
    // failing is allowed, but what it writes must open.
    kobrex_pack_options options = {1 + Next(script) % 9, 1, 1, Next(script) & 1};
    const char* inputs[] = {out.c_str()};
    kobrex_layout layout = Next(script) & 1 ? KOBREX_LAYOUT_ARCV : KOBREX_LAYOUT_COUNTED;
    if (kobrex_pack(packed.c_str(), inputs, 1, layout, &options) == KOBREX_OK) {
      kobrex_archive* again = nullptr;
      Check(kobrex_open(packed.c_str(), &again) == KOBREX_OK, "a packed archive does not open",
            kobrex_last_error());
      kobrex_close(again);
    }
    unlink(packed.c_str());
    // A rebuild from the extraction is tried only when every member was extracted without error.
    if (status == KOBREX_OK && all) {
      std::string rebuilt = state->base + "/rebuilt";
      if (kobrex_rebuild(state->path.c_str(), out.c_str(), rebuilt.c_str(), &options) ==
          KOBREX_OK) {
        kobrex_archive* again = nullptr;
        Check(kobrex_open(rebuilt.c_str(), &again) == KOBREX_OK,
              "a rebuilt archive does not open", kobrex_last_error());
        kobrex_close(again);
      }
      unlink(rebuilt.c_str());
    }
  }
  fuzz_files::RemoveTree(out);
}

void NullCalls(Script* script) {
  Check(std::strcmp(kobrex_version(), KOBREX_VERSION_STRING) == 0, "another version");
  // Preset to a non-null value, so the check proves a failed open stores null.
  kobrex_archive* none = reinterpret_cast<kobrex_archive*>(1);
  Check(kobrex_open(nullptr, &none) == KOBREX_E_ARGUMENT && none == nullptr, "open without a path");
  Check(kobrex_open(state->path.c_str(), nullptr) == KOBREX_E_ARGUMENT, "open without a place");
  // The two failures just above must leave a reason behind.
  Check(std::strlen(kobrex_last_error()) > 0, "a failure without its reason");
  Check(kobrex_member_count(nullptr) == 0 && kobrex_archive_problem(nullptr) == nullptr,
        "a null archive with members");
  // The result is ignored; this call only has to return on null.
  kobrex_archive_layout(nullptr);
  kobrex_member member;
  // `state->archive` may already be null here; either way the null place must be refused.
  Check(kobrex_member_at(state->archive, 0, nullptr) == KOBREX_E_ARGUMENT, "member_at into null");
  size_t index;
  Check(kobrex_find(state->archive, nullptr, &index) == KOBREX_E_ARGUMENT, "find of no name");
  Check(kobrex_find(state->archive, "", nullptr) == KOBREX_E_ARGUMENT, "find into null");
  Check(kobrex_extract(state->archive, nullptr, nullptr, 0, 0, nullptr, nullptr) ==
            KOBREX_E_ARGUMENT,
        "an extraction to no destination");
  kobrex_reader_close(nullptr);
  kobrex_close(nullptr);
  size_t at = PickIndex(script, state->count);
  kobrex_status status = kobrex_member_at(state->archive, at, &member);
  Check((status == KOBREX_OK) == (state->archive != nullptr && at < state->count),
        "member_at out of range");
  if (status == KOBREX_OK) CheckMember(at);
  // A name from the script.
  char name[17];
  // Sixteen script bytes, or zeros once it is used up; a zero byte ends the name early, so shorter
  // names come up too.
  for (size_t k = 0; k < 16; ++k) name[k] = static_cast<char>(Next(script));
  name[16] = '\0';
  status = kobrex_find(state->archive, name, &index);
  if (state->archive == nullptr) {
    Check(status == KOBREX_E_ARGUMENT, "find in no archive");
  } else if (status == KOBREX_OK) {
    Check(state->names[index] == name, "find gives a member of another name");
  } else {
    Check(status == KOBREX_E_NOT_FOUND, "find failed otherwise");
    for (const std::string& known : state->names) Check(known != name, "find misses a name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty inputs have no length byte for the script.
  if (size == 0 || size > kLargestArchive) return 0;
  static State the_state;
  state = &the_state;
  state->base = fuzz_files::Base("api");
  state->path = state->base + "/archive";
  state->extractions = 0;
  state->packed = false;
  // The script's length is the first byte, capped to the bytes that follow: with 10 bytes in all
  // and a first byte of 200, the script takes the other 9 and the archive is empty.
  Script script = {data + 1, data[0] < size - 1 ? data[0] : size - 1, 0};
  const uint8_t* archive = data + 1 + script.size;
  Check(fuzz_files::WriteWhole(state->path, archive, size - 1 - script.size),
        "cannot write the archive");

  kobrex_status opened = kobrex_open(state->path.c_str(), &state->archive);
  if (opened != KOBREX_OK) {
    Check(state->archive == nullptr, "a failed open gave a handle");
    // Only layout or memory errors may refuse a file; any other status fails the run.
    Check(opened == KOBREX_E_LAYOUT || opened == KOBREX_E_MEMORY, "an open failed otherwise",
          kobrex_last_error());
    Check(std::strlen(kobrex_last_error()) > 0, "a failed open without its reason");
    // Runs with a null archive and the zero count left by the end of the previous input.
    NullCalls(&script);
    return 0;
  }
  Check(kobrex_last_error()[0] == '\0', "an error told after a success");
  state->count = kobrex_member_count(state->archive);
  state->members.assign(state->count, kobrex_member());
  state->names.assign(state->count, std::string());
  state->fates.assign(state->count, KOBREX_FATE_OK);
  state->sizes.assign(state->count, 0);
  state->read_whole.assign(state->count, false);
  state->reference.assign(state->count, std::string());
  for (size_t k = 0; k < state->count; ++k) {
    Check(kobrex_member_at(state->archive, k, &state->members[k]) == KOBREX_OK,
          "member_at failed");
    state->names[k] = state->members[k].name;
    state->fates[k] = state->members[k].fate;
    state->sizes[k] = state->members[k].size;
  }
  for (size_t k = 0; k < state->count; ++k) CheckMember(k);
  // The reference: each sound member small enough, read through once.
  uint64_t budget = 4 * kLargestRead;
  for (size_t k = 0; k < state->count; ++k) {
    if (state->fates[k] != KOBREX_FATE_OK || state->sizes[k] > kLargestRead ||
        state->sizes[k] > budget) {
      continue;
    }
    budget -= state->sizes[k];
    kobrex_reader* reader = nullptr;
    Check(kobrex_reader_open(state->archive, k, &reader) == KOBREX_OK,
          "a sound member's reader failed", kobrex_last_error());
    Check(ReadThrough(reader, &state->reference[k]), "a sound member's read failed",
          kobrex_last_error());
    Check(state->reference[k].size() == state->sizes[k], "a member reads to another size");
    kobrex_reader_close(reader);
    state->read_whole[k] = true;
  }

  // Each step takes its opcode modulo 10, so opening and reading come up twice as often as the
  // rest; the loop also ends when the script is used up.
  for (int step = 0; step < 48 && script.at < script.size; ++step) {
    switch (Next(&script) % 10) {
      case 0:
      case 1:
        OpenReader(&script);
        break;
      case 2:
      case 3:
        Read(&script);
        break;
      case 4:
        Seek(&script);
        break;
      case 5:
        CloseReader(&state->readers[Next(&script) % kReaders]);
        break;
      case 6:
        Extract(&script);
        break;
      case 7:
        NullCalls(&script);
        break;
      case 8:
        // Guarded because a closed archive leaves `count` at its old value.
        if (state->archive != nullptr && state->count != 0) CheckMember(Next(&script) % state->count);
        break;
      case 9:
        // The archive closed while its readers live on.
        kobrex_close(state->archive);
        state->archive = nullptr;
        break;
    }
  }
  // Readers close first; the archive may already be closed, and kobrex_close then takes null.
  for (Reader& reader : state->readers) CloseReader(&reader);
  kobrex_close(state->archive);
  state->archive = nullptr;
  // Reset so that a failed open of the next input finds no members to index.
  state->count = 0;
  return 0;
}
