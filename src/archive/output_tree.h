// What an extraction into an empty destination makes, as far as one
// member's output can stand in the way of another's: the folders made and
// the files written, by their names as the file system compares them (on
// Windows letters of either case alike). A file where a later member needs
// a folder fails that member when its folder is opened; a folder where a
// later member's file goes fails it when the file is moved into place.
// kobrex-list --test follows extraction with it, so that its verdicts are
// kobrex's.
#ifndef KOBREX_ARCHIVE_OUTPUT_TREE_H_
#define KOBREX_ARCHIVE_OUTPUT_TREE_H_

#include <set>
#include <string>
#include <vector>

struct OutputTree {
  std::set<std::string> folders;
  std::set<std::string> files;
};

// One member's place in the tree, between its opening and its end.
struct TreePlacement {
  std::vector<std::string> made;  // folders made for it, in order
  std::string file;               // its file's key
};

// `name` (a member's name below the destination, separators as stored) as
// the file system tells paths apart: its path on disk, on Windows with
// letters of either case alike.
std::string OutputKey(const char* name);

// Opens the member `name`'s folders, making those missing; false, with
// nothing left made, when a file stands where one of them goes.
bool OpenInOutputTree(OutputTree* tree, const char* name, TreePlacement* placement);

// Ends the member: its file written when `complete` and no folder stands
// in its place (true), else the folders made for it removed again (false).
bool CloseInOutputTree(OutputTree* tree, TreePlacement* placement, bool complete);

#endif  // KOBREX_ARCHIVE_OUTPUT_TREE_H_
