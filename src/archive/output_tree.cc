#include "archive/output_tree.h"

#include <cstring>

#include "archive/member_name.h"
#include "platform/path_bytes.h"
#include "platform/code_page.h"
#include "platform/member_output.h"

std::string OutputKey(const char* name) {
  std::string key;
  std::string copy = name;
  char* component = &copy[0];
  for (;;) {
    char* end = FindSeparator(component);
    if (end != nullptr) *end = '\0';
    // Two separators in a row name the same folder as one.
    if (*component != '\0') {
      char native[kNativeNameSize];
      std::string part = MemberNameOnDisk(component, native);
      if (!key.empty()) key += '/';
      key += kWindowsFileNames ? FoldCase(part) : part;
    }
    if (end == nullptr) return key;
    component = end + 1;
  }
}

bool OpenInOutputTree(OutputTree* tree, const char* name, TreePlacement* placement) {
  placement->made.clear();
  placement->file = OutputKey(name);
  for (size_t cut = placement->file.find('/'); cut != std::string::npos;
       cut = placement->file.find('/', cut + 1)) {
    std::string folder = placement->file.substr(0, cut);
    if (tree->files.count(folder) != 0) {
      CloseInOutputTree(tree, placement, false);
      return false;
    }
    if (tree->folders.insert(folder).second) placement->made.push_back(folder);
  }
  return true;
}

bool CloseInOutputTree(OutputTree* tree, TreePlacement* placement, bool complete) {
  bool written = complete && tree->folders.count(placement->file) == 0;
  if (written) {
    tree->files.insert(placement->file);
  } else {
    for (auto made = placement->made.rbegin(); made != placement->made.rend(); ++made) {
      tree->folders.erase(*made);
    }
  }
  placement->made.clear();
  return written;
}
