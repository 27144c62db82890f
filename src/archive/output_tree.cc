/*
 * Follows extraction's folders and files by comparable key; each member's opening records the
 * folders it newly made, so that a failed member can be undone.
 */
#include "archive/output_tree.h"

#include <cstring>

#include "archive/member_name.h"
#include "platform/code_page.h"

std::string OutputKey(const char* name) { return ComparablePath(MemberPathOnDisk(name, '/')); }

bool OpenInOutputTree(OutputTree* tree, const char* name, TreePlacement* placement) {
  placement->made.clear();
  placement->file = OutputKey(name);
  // Each cut ends a folder prefix: key "a/b/c" checks "a", then "a/b"; the last part is the file.
  for (size_t cut = placement->file.find('/'); cut != std::string::npos;
       cut = placement->file.find('/', cut + 1)) {
    std::string folder = placement->file.substr(0, cut);
    if (tree->files.count(folder) != 0) {
      // Removes what this member made so far before reporting the failure.
      CloseInOutputTree(tree, placement, false);
      return false;
    }
    // Only newly inserted folders are recorded, so undoing never removes an earlier member's.
    if (tree->folders.insert(folder).second) placement->made.push_back(folder);
  }
  return true;
}

bool CloseInOutputTree(OutputTree* tree, TreePlacement* placement, bool complete) {
  bool written = complete && tree->folders.count(placement->file) == 0;
  if (written) {
    tree->files.insert(placement->file);
  } else {
    // Removed deepest first, the reverse of making.
    for (auto made = placement->made.rbegin(); made != placement->made.rend(); ++made) {
      tree->folders.erase(*made);
    }
  }
  placement->made.clear();
  return written;
}
