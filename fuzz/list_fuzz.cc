// kobrex-list's verdicts against what extraction does, in one process: the
// input is an archive (written to a file in /dev/shm). Its directory is
// listed as kobrex-list lists it (only the head of each member read), then
// tested by the library's TestMember, which kobrex-list --test gives its
// verdicts from (every member decoded, its output followed through an
// OutputTree), then extracted into a fresh folder as
// kobrex extracts it. For every member the listing's name must be the
// extraction's, a member the listing refuses must be refused for the same
// reason, a member the test finds sound must be written with the very bytes
// the test decoded, and one it finds broken must fail for the same reason;
// the folder must hold exactly the files of the members written, by the
// names listed, and nothing else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/destination.h"
#include "archive/extraction.h"
#include "archive/member_data.h"
#include "archive/member_name.h"
#include "archive/member_plan.h"
#include "archive/member_test.h"
#include "archive/output_tree.h"
#include "fuzz_files.h"
#include "platform/files.h"

namespace {

const char kHarness[] = "list_fuzz";

constexpr size_t kLargestArchive = 256u << 10;
// Archives with a sound member that decodes to more than this are left
// out: they take the same paths, only longer.
constexpr uint32_t kLargestMember = 1u << 20;

void Check(bool condition, const char* what, const std::string& detail = "") {
  if (!condition) fuzz_files::Fail(kHarness, what, detail);
}

struct Listed {
  std::string name;  // as kobrex writes it, below the destination
  MemberFate fate;   // from the directory and the member's head
  uint32_t decoded_size;
};

struct Tested {
  MemberFate fate;  // kUnpack: "ok"
  std::string bytes;
};

struct Extracted {
  std::string name;
  bool placed = false;
  bool told = false;
  MemberFate fate = MemberFate::kUnpack;
};

std::string NameOf(const MemberPlan& plan) { return plan.path.text + plan.path.name_start; }

// --- The listing: kobrex-list without --test --------------------------------------

bool ListMember(void* context, const MemberPlan& plan, MemberBytes*) {
  auto* listed = static_cast<std::vector<Listed>*>(context);
  Check(plan.index == static_cast<int32_t>(listed->size()), "members listed out of order");
  listed->push_back({NameOf(plan), plan.fate, plan.decoded_size});
  return true;
}

void IgnoreError(void*, const char*, int32_t) {}

// --- The test: kobrex-list --test, through the same TestMember ------------------------

struct Test {
  OutputTree tree;
  std::vector<Tested> members;
};

bool Collect(void* context, const uint8_t* bytes, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

bool TestListed(void* context, const MemberPlan& plan, MemberBytes* bytes) {
  Test* test = static_cast<Test*>(context);
  Tested tested = {plan.fate, ""};
  ByteSink sink = {Collect, &tested.bytes};
  MemberTest outcome = TestMember(&test->tree, plan, bytes, &sink);
  tested.fate = outcome.fate;
  if (outcome.fate == MemberFate::kUnpack) {
    Check(tested.bytes.size() == plan.decoded_size, "a member tested to another size",
          NameOf(plan));
  }
  test->members.push_back(tested);
  return true;
}

// --- The extraction --------------------------------------------------------------------

Extracted* At(void* context, const MemberPlan& plan) {
  auto* extracted = static_cast<std::vector<Extracted>*>(context);
  if (extracted->size() <= static_cast<size_t>(plan.index)) extracted->resize(plan.index + 1);
  Extracted* member = &(*extracted)[plan.index];
  member->name = NameOf(plan);
  return member;
}

void Begin(void*, const MemberPlan&) {}
void Written(void*, const MemberPlan&, bool) {}
void MemberPlaced(void* context, const MemberPlan& plan) {
  Extracted* member = At(context, plan);
  Check(!member->told, "a member told twice", member->name);
  member->told = true;
  member->placed = true;
}
void Failed(void* context, const MemberPlan& plan, MemberFate fate, bool, const OutputFailure&) {
  Extracted* member = At(context, plan);
  Check(!member->told, "a member told twice", member->name);
  member->told = true;
  member->fate = fate;
}

const char* FateName(MemberFate fate) {
  static const char* const kNames[] = {"unpack",     "path too long", "bad name",   "read failed",
                                       "no memory",  "open failed",   "write failed", "kept"};
  return kNames[static_cast<int>(fate)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestArchive) return 0;
  const std::string& base = fuzz_files::Base("list");
  std::string path = base + "/archive";
  std::string out = base + "/out";
  Check(fuzz_files::WriteWhole(path, data, size), "cannot write the archive");
  std::string reason;
  FILE* file = OpenFileForReading(path.c_str(), &reason);
  Check(file != nullptr, "cannot open the archive", reason);
  uint64_t file_size = 0;
  Recognition recognition;
  Check(RecognizeArchiveFile(file, &file_size, &recognition), "cannot measure the archive");
  if (recognition.layout == ArchiveLayout::kUnknown) {
    std::fclose(file);
    return 0;
  }

  std::vector<Listed> listed;
  MemberAction listing = {ListMember, IgnoreError, &listed};
  listing.head_only = true;
  bool listed_sound = WalkArchive(file, recognition, "", listing);
  for (const Listed& member : listed) {
    if (member.fate == MemberFate::kUnpack && member.decoded_size > kLargestMember) {
      std::fclose(file);
      return 0;
    }
  }

  Test test;
  MemberAction testing = {TestListed, IgnoreError, &test};
  bool tested_sound = WalkArchive(file, recognition, "", testing);
  Check(listed_sound == tested_sound, "the listing and the test disagree on the directory");
  Check(test.members.size() == listed.size(), "the test walks other members than the listing");

  char prefix[kMaxPathBytes];
  Check(MakeDestinationPrefix(out.c_str(), prefix), "no prefix");
  Check(CreateFolderTree(prefix), "cannot make the destination");
  std::vector<Extracted> extracted;
  ExtractionReport report = {Begin, Written, MemberPlaced, Failed, IgnoreError, &extracted};
  ExtractionChoices choices;  // as kobrex: the output thread writes the small members
  bool extracted_whole = ExtractArchive(file, recognition, prefix, report, choices);
  std::fclose(file);

  Check(extracted.size() <= listed.size(), "extraction tells members the listing does not know");
  bool all_ok = true;
  std::map<std::string, size_t> last_placed;  // each path's file: the last member placed there
  for (size_t k = 0; k < listed.size(); ++k) {
    Check(k < extracted.size() && extracted[k].told, "a listed member is not extracted",
          listed[k].name);
    const Extracted& member = extracted[k];
    Check(member.name == listed[k].name, "extraction writes a member under another name",
          listed[k].name + " / " + member.name);
    if (listed[k].fate != MemberFate::kUnpack) {
      Check(!member.placed && member.fate == listed[k].fate,
            "the listing refuses a member that extraction treats otherwise",
            listed[k].name + ": " + FateName(listed[k].fate));
    }
    MemberFate verdict = test.members[k].fate;
    if (verdict == MemberFate::kUnpack) {
      Check(member.placed, "the test finds a member sound that extraction fails",
            listed[k].name + ": " + FateName(member.fate));
      last_placed[MemberPathOnDisk(listed[k].name.c_str(), '/')] = k;
    } else {
      all_ok = false;
      Check(!member.placed && member.fate == verdict,
            "the test finds a member broken that extraction treats otherwise",
            listed[k].name + ": " + FateName(verdict) + " / " +
                (member.placed ? "placed" : FateName(member.fate)));
    }
  }
  Check(extracted_whole == (all_ok && listed_sound),
        "extraction's result and the test's verdicts disagree");

  std::map<std::string, std::string> files = fuzz_files::Snapshot(out);
  for (const auto& placed : last_placed) {
    auto found = files.find(placed.first);
    Check(found != files.end(), "a member placed has no file", placed.first);
    Check(found->second == test.members[placed.second].bytes,
          "a member's file holds other bytes than the test decoded", placed.first);
  }
  for (const auto& found : files) {
    Check(last_placed.count(found.first) != 0, "a file that no member placed is named",
          found.first);
  }
  fuzz_files::RemoveTree(out);
  return 0;
}
