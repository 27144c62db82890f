// The rebuild (kobrex-pack --from) after edits: the input is an edit script
// and an archive (its first byte says how many script bytes come first).
// The archive is unpacked into a folder in /dev/shm as kobrex unpacks it;
// the script changes files' bytes, adds files, deletes files and touches
// files without changing them; the archive is rebuilt from the folder and
// unpacked again. A deleted file must stop the rebuild with nothing
// written; otherwise the rebuilt archive must unpack to the edited folder
// (files added being no member, left out), keep every entry's stored name,
// and carry every member whose file was not changed with its stored bytes
// exactly as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/destination.h"
#include "archive/extraction.h"
#include "archive/member_name.h"
#include "archive/member_plan.h"
#include "fuzz_files.h"
#include "pack/pack.h"
#include "pack/rebuild.h"
#include "platform/files.h"

namespace {

const char kHarness[] = "rebuild_fuzz";

constexpr size_t kLargestArchive = 32u << 10;
// Archives with a sound member larger than this are left out.
constexpr uint32_t kLargestMember = 16u << 10;

void Check(bool condition, const char* what, const std::string& detail = "") {
  if (!condition) fuzz_files::Fail(kHarness, what, detail);
}

struct Entry {
  std::string name;         // as kobrex writes it
  std::string stored_name;  // as the directory holds it
  MemberFate fate;
  uint64_t offset;
  uint32_t stored_size;
  uint32_t decoded_size;
};

bool ListEntry(void* context, const MemberPlan& plan, MemberBytes*) {
  auto* entries = static_cast<std::vector<Entry>*>(context);
  entries->push_back({plan.path.text + plan.path.name_start,
                      std::string(reinterpret_cast<const char*>(plan.stored_name),
                                  plan.stored_name_length),
                      plan.fate, plan.offset, plan.stored_size, plan.decoded_size});
  return true;
}

void IgnoreError(void*, const char*, int32_t) {}

// The archive's entries, as kobrex decides them; false when it is of no
// layout or its directory is unsound.
bool ListArchive(const std::string& path, std::vector<Entry>* entries) {
  entries->clear();
  FILE* file = OpenFileForReading(path.c_str());
  Check(file != nullptr, "cannot open an archive", path);
  uint64_t size = 0;
  Recognition recognition;
  Check(RecognizeArchiveFile(file, &size, &recognition), "cannot measure an archive", path);
  bool sound = false;
  if (recognition.layout != ArchiveLayout::kUnknown) {
    MemberAction action = {ListEntry, IgnoreError, entries};
    action.head_only = true;
    sound = WalkArchive(file, recognition, "", action);
  }
  std::fclose(file);
  return sound;
}

// Which members extraction placed, and whether any failed other than by
// being refused from the directory.
struct Outcome {
  std::vector<bool> placed;
  bool output_failed = false;
};

void Begin(void*, const MemberPlan&) {}
void Written(void*, const MemberPlan&, bool) {}
void MemberPlaced(void* context, const MemberPlan& plan) {
  Outcome* outcome = static_cast<Outcome*>(context);
  if (outcome->placed.size() <= static_cast<size_t>(plan.index)) outcome->placed.resize(plan.index + 1);
  outcome->placed[plan.index] = true;
}
void MemberFailed(void* context, const MemberPlan&, MemberFate fate, bool, const OutputFailure&) {
  if (fate == MemberFate::kOpenFailed || fate == MemberFate::kWriteFailed)
    static_cast<Outcome*>(context)->output_failed = true;
}

// Unpacks `archive` into the fresh folder `folder`, as kobrex does.
Outcome Unpack(const std::string& archive, const std::string& folder) {
  Outcome outcome;
  FILE* file = OpenFileForReading(archive.c_str());
  Check(file != nullptr, "cannot open an archive", archive);
  uint64_t size = 0;
  Recognition recognition;
  Check(RecognizeArchiveFile(file, &size, &recognition), "cannot measure an archive", archive);
  char prefix[kMaxPathBytes];
  Check(MakeDestinationPrefix(folder.c_str(), prefix) && CreateFolderTree(prefix),
        "cannot make a folder", folder);
  ExtractionReport report = {Begin, Written, MemberPlaced, MemberFailed, IgnoreError, &outcome};
  ExtractionChoices choices;
  choices.use_output_thread = false;
  ExtractArchive(file, recognition, prefix, report, choices);
  std::fclose(file);
  return outcome;
}

std::string StoredBytes(const std::string& archive, const Entry& entry) {
  if (entry.offset > archive.size() || entry.stored_size > archive.size() - entry.offset)
    return std::string("(outside)");
  return archive.substr(entry.offset, entry.stored_size);
}

std::string messages;
void KeepMessage(void*, const std::string& text) { messages += text + "\n"; }

struct Script {
  const uint8_t* bytes;
  size_t size;
  size_t at;
};
uint8_t Next(Script* script) { return script->at < script->size ? script->bytes[script->at++] : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kLargestArchive) return 0;
  const std::string& base = fuzz_files::Base("rebuild");
  std::string original = base + "/original";
  std::string rebuilt = base + "/rebuilt";
  std::string folder = base + "/folder";
  std::string check = base + "/check";
  Script script = {data + 1, data[0] < size - 1 ? data[0] : size - 1, 0};
  const uint8_t* archive = data + 1 + script.size;
  size_t archive_size = size - 1 - script.size;
  Check(fuzz_files::WriteWhole(original, archive, archive_size), "cannot write the archive");

  std::vector<Entry> before;
  if (!ListArchive(original, &before)) return 0;
  for (const Entry& entry : before) {
    if (entry.fate == MemberFate::kUnpack && entry.decoded_size > kLargestMember) return 0;
  }
  Outcome unpacked = Unpack(original, folder);
  // Members whose outputs stand in each other's way leave the rebuild
  // nothing to match them with: left out here.
  if (unpacked.output_failed) {
    fuzz_files::RemoveTree(folder);
    return 0;
  }
  unpacked.placed.resize(before.size());

  // The edits, on the files kobrex wrote.
  std::map<std::string, std::string> expected = fuzz_files::Snapshot(folder);
  std::vector<std::string> paths;
  for (const auto& file : expected) paths.push_back(file.first);
  std::set<std::string> changed;
  bool deleted = false;
  int added = 0;
  for (int step = 0; step < 8 && script.at < script.size; ++step) {
    uint8_t op = Next(&script);
    std::string path = paths.empty() ? std::string() : paths[Next(&script) % paths.size()];
    std::string full = folder + "/" + path;
    switch (op % 4) {
      case 0: {  // change its bytes
        if (path.empty() || expected.count(path) == 0) break;
        std::string bytes = expected[path];
        uint8_t how = Next(&script);
        if (how % 3 == 0 || bytes.empty()) {
          bytes.push_back(static_cast<char>(Next(&script)));
        } else if (how % 3 == 1) {
          bytes[Next(&script) % bytes.size()] ^= static_cast<char>(1 + Next(&script) % 255);
        } else {
          bytes.resize(Next(&script) % bytes.size());
        }
        Check(fuzz_files::WriteWhole(full, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size()),
              "cannot change a file", path);
        expected[path] = bytes;
        changed.insert(path);
        break;
      }
      case 1: {  // a file that is no member
        std::string name = "added" + std::to_string(added++) + ".txt";
        bool member = false;
        for (const Entry& entry : before) {
          member |= MemberPathOnDisk(entry.name.c_str(), '/') == name ||
                    std::string(entry.name).compare(0, name.size(), name) == 0;
        }
        if (member) break;
        uint8_t length = Next(&script) % 32;
        std::string bytes(length, static_cast<char>(Next(&script)));
        fuzz_files::WriteWhole(folder + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size());
        break;
      }
      case 2:  // deleted
        if (path.empty() || expected.count(path) == 0) break;
        unlink(full.c_str());
        expected.erase(path);
        deleted = true;
        break;
      case 3: {  // touched: a new time, the same bytes
        if (path.empty() || expected.count(path) == 0) break;
        struct timespec times[2] = {{1000000000 + Next(&script), 0}, {1000000000 + Next(&script), 0}};
        utimensat(AT_FDCWD, full.c_str(), times, 0);
        break;
      }
    }
  }

  messages.clear();
  PackReport report = {KeepMessage, KeepMessage, nullptr};
  SetPackReport(&report);
  RebuildOptions options;
  options.original = original;
  options.out = rebuilt;
  options.folder = folder;
  options.list = false;
  options.force = true;
  options.quiet = true;
  options.verbose = false;
  int status = RebuildArchive(options);
  SetPackReport(nullptr);
  struct stat info;
  bool written = stat(rebuilt.c_str(), &info) == 0;

  // A member to be carried whose bytes lie outside the original stops the
  // rebuild, rightly.
  bool outside = false;
  for (const Entry& entry : before) {
    outside |= entry.offset > archive_size || entry.stored_size > archive_size - entry.offset;
  }
  if (deleted) {
    Check(status != 0 && !written, "a rebuild with a member's file deleted was written", messages);
  } else if (status != 0) {
    Check(outside, "a rebuild failed", messages);
    Check(!written, "a failed rebuild left its archive", messages);
  } else {
    Check(written, "a rebuild succeeded without its archive", messages);
    std::vector<Entry> after;
    Check(ListArchive(rebuilt, &after), "a rebuilt archive is unsound", messages);
    Check(after.size() == before.size(), "a rebuilt archive holds other entries", messages);
    std::string old_bytes, new_bytes;
    fuzz_files::ReadWhole(original, &old_bytes);
    fuzz_files::ReadWhole(rebuilt, &new_bytes);
    // Each path's member: the last one placed there.
    std::map<std::string, size_t> last;
    for (size_t k = 0; k < before.size(); ++k) {
      if (unpacked.placed[k]) last[MemberPathOnDisk(before[k].name.c_str(), '/')] = k;
    }
    for (size_t k = 0; k < before.size(); ++k) {
      Check(after[k].stored_name == before[k].stored_name, "a stored name changed",
            before[k].name);
      std::string path = MemberPathOnDisk(before[k].name.c_str(), '/');
      bool replaced = unpacked.placed[k] && last[path] == k && changed.count(path) != 0;
      if (replaced) continue;
      Check(StoredBytes(new_bytes, after[k]) == StoredBytes(old_bytes, before[k]),
            "an unchanged member's stored bytes were not carried as they were", before[k].name);
    }
    Outcome again = Unpack(rebuilt, check);
    (void)again;
    std::map<std::string, std::string> files = fuzz_files::Snapshot(check);
    Check(files == expected, "the rebuilt archive unpacks to other files than the edited folder",
          messages);
    fuzz_files::RemoveTree(check);
  }
  unlink(rebuilt.c_str());
  fuzz_files::RemoveTree(folder);
  return 0;
}
