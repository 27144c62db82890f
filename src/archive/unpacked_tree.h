// What kobrex would unpack from an archive into an empty destination, as a
// tree of folders and files, without unpacking it: each file names the
// member whose bytes it holds. Members are decided as kobrex decides them,
// and stand in each other's way as their outputs do (a later member of the
// same name replaces an earlier one; a file where a later member needs a
// folder fails that member, and the reverse), so the tree is kobrex's
// output file for file. A mount shows it.
#ifndef KOBREX_ARCHIVE_UNPACKED_TREE_H_
#define KOBREX_ARCHIVE_UNPACKED_TREE_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/member_plan.h"

// A member whose file the tree holds: what a reader needs of it.
struct UnpackedMember {
  int32_t index;  // in the directory
  std::string path;  // below the destination, '/' between folders
  uint64_t offset;
  uint32_t stored_size;
  MemberCodec codec;
  uint32_t size;  // decoded
};

struct UnpackedTree {
  std::vector<UnpackedMember> members;  // in directory order, those replaced left out
  std::map<std::string, size_t> files;  // path -> members[...]
  // Each folder's path ("" for the destination) -> the names in it, sorted.
  std::map<std::string, std::vector<std::string>> folders;
  // A line for each member kobrex would not leave a file of: its index,
  // its name as stored, and why ("member 3, ..\\x: its name leaves the
  // destination ...").
  std::vector<std::string> left_out;
  // What made the directory unsound, in words; empty when sound. The members before it are in the tree.
  std::string directory_problem;
};

// Walks the recognised archive (its directory, and the head of each
// member) and builds the tree.
void BuildUnpackedTree(FILE* file, const Recognition& recognition, UnpackedTree* tree);

#endif  // KOBREX_ARCHIVE_UNPACKED_TREE_H_
