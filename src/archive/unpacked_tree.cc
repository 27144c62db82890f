/*
 * Walks only the directory and member heads, placing each member in an OutputTree as extraction
 * would and recording refused or blocked members as lines in left_out. The paths that survive,
 * with the OutputTree's folders, are then turned into the folder listings and file index of
 * UnpackedTree.
 */
#include "archive/unpacked_tree.h"

#include <cstring>
#include <set>

#include "archive/member_name.h"
#include "archive/output_tree.h"
#include "platform/code_page.h"

namespace {

// State shared by the walk's callbacks; `placed` and `order` let a later member at a path replace
// the earlier one while keeping the place it first took.
struct Building {
  UnpackedTree* tree;
  OutputTree output;
  std::map<std::string, UnpackedMember> placed;  // by path; a later one replaces
  std::vector<std::string> order;                // paths, as first placed
};

bool PlaceMember(void* context, const MemberPlan& plan, MemberBytes*) {
  Building* building = static_cast<Building*>(context);
  const char* name = plan.path.text + plan.path.name_start;
  std::string path = MemberPathOnDisk(name, '/');
  // Named as stored too, for the member to be found by.
  std::string named = "member " + std::to_string(plan.index) + ", " +
                      CodePage932ToUtf8(reinterpret_cast<const char*>(plan.stored_name),
                                        plan.stored_name_length);
  // A plan refusal gives its reason text, and the walk goes on.
  if (plan.fate != MemberFate::kUnpack) {
    building->tree->left_out.push_back(named + ": " +
                                       MemberFateReason(plan.fate, plan.size_shown, nullptr));
    return true;
  }
  TreePlacement placement;
  if (!OpenInOutputTree(&building->output, name, &placement)) {
    building->tree->left_out.push_back(named + ": a file stands where a folder of it goes");
    return true;
  }
  // Closed as complete because no data is read here; only a folder at the file's place fails it.
  if (!CloseInOutputTree(&building->output, &placement, true)) {
    building->tree->left_out.push_back(named + ": a folder stands where its file goes");
    return true;
  }
  UnpackedMember member = {plan.index,       path,       plan.offset, plan.stored_size,
                           plan.codec,       plan.decoded_size};
  // A repeat path overwrites the member but leaves its position in `order` unchanged.
  auto placed = building->placed.find(path);
  if (placed == building->placed.end()) {
    building->order.push_back(path);
    building->placed.emplace(path, member);
  } else {
    placed->second = member;
  }
  return true;
}

// Keeps the directory's error as text; the members placed before it stay in the tree.
void KeepDirectoryProblem(void* context, const char* format, int32_t value) {
  static_cast<Building*>(context)->tree->directory_problem = DirectoryErrorReason(format, value);
}

}  // namespace

void BuildUnpackedTree(FILE* file, const Recognition& recognition, UnpackedTree* tree) {
  Building building;
  building.tree = tree;
  MemberAction action = {PlaceMember, KeepDirectoryProblem, &building};
  // Only member heads are read, as PlaceMember never looks at the data.
  action.head_only = true;
  WalkArchive(file, recognition, "", action);
  std::map<std::string, std::set<std::string>> entries;
  // The destination always gets a listing, even with nothing in it.
  entries[""];
  // Each folder is named in its parent's listing and gets its own, so folders left empty are
  // listed too.
  for (const std::string& folder : building.output.folders) {
    size_t cut = folder.rfind('/');
    entries[cut == std::string::npos ? "" : folder.substr(0, cut)].insert(
        cut == std::string::npos ? folder : folder.substr(cut + 1));
    entries[folder];
  }
  // Files enter `members` in first-placed order, each holding the last member placed at that path.
  for (const std::string& path : building.order) {
    tree->files[path] = tree->members.size();
    tree->members.push_back(building.placed[path]);
    size_t cut = path.rfind('/');
    entries[cut == std::string::npos ? "" : path.substr(0, cut)].insert(
        cut == std::string::npos ? path : path.substr(cut + 1));
  }
  // Sets make each listing sorted and free of repeats.
  for (const auto& folder : entries) {
    tree->folders[folder.first].assign(folder.second.begin(), folder.second.end());
  }
}
