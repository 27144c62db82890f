// Member names, in memory, through the rules every reader decides with: the
// join below a destination prefix, the path limit, ARCV's rewriting, the
// confinement and Windows's rules (each component as Windows reads it).
//
// The first byte chooses the mode, the second the destination prefix's
// length. Raw mode takes the rest as a name field's bytes (up to a NUL),
// joined as stored and as ARCV rewrites it: whatever is accepted must stay
// strictly below the destination on disk (no empty, "." or ".." component,
// also once Windows drops trailing full stops and blanks), within the path
// limit, and an acceptance under Windows's rules must agree with a plain
// statement of those rules. Sound mode builds a name from plain characters
// and assigned double-byte characters within the limits: it must be
// accepted, under Windows's rules too, and its files named exactly as
// built. Every confined name must also pass through a fresh output tree
// (what kobrex-list --test follows) as the same file and folders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arcv_archive.h"
#include "archive/destination.h"
#include "archive/member_name.h"
#include "archive/output_tree.h"
#include "common/max_path.h"
#include "platform/code_page.h"
#include "platform/member_output.h"
#include "platform/path_bytes.h"
#include "platform/process.h"

namespace {

void Check(bool condition, const char* what, const std::string& name) {
  if (!condition) {
    std::fprintf(stderr, "names_fuzz: %s:", what);
    for (unsigned char byte : name) std::fprintf(stderr, " %02X", byte);
    std::fprintf(stderr, "\n");
    std::abort();
  }
}

// --- Windows's rules, stated plainly -------------------------------------------

bool Lead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool Trail(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// A component's characters: each one or two bytes; false when a byte that
// leads a pair has no second byte after it.
bool SplitCharacters(const std::string& component, std::vector<std::string>* characters) {
  characters->clear();
  for (size_t k = 0; k < component.size();) {
    unsigned char byte = static_cast<unsigned char>(component[k]);
    if (Lead(byte)) {
      if (k + 1 >= component.size() || !Trail(static_cast<unsigned char>(component[k + 1])))
        return false;
      characters->push_back(component.substr(k, 2));
      k += 2;
    } else {
      characters->push_back(component.substr(k, 1));
      ++k;
    }
  }
  return true;
}

bool IsDevice(const std::string& component, const std::vector<std::string>& characters) {
  // The stem: up to the first full stop, without the blanks before it.
  std::string stem;
  for (const std::string& character : characters) {
    if (character == ".") break;
    stem += character;
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  (void)component;
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// True when Windows keeps `component` as it stands.
bool WindowsKeeps(const std::string& component) {
  std::vector<std::string> characters;
  if (!SplitCharacters(component, &characters)) return false;
  for (const std::string& character : characters) {
    if (character.size() != 1) continue;
    unsigned char byte = static_cast<unsigned char>(character[0]);
    if (byte < 0x20 || std::strchr("<>:\"|?*", byte) != nullptr) return false;
  }
  if (!characters.empty() && (characters.back() == "." || characters.back() == " ")) return false;
  return !IsDevice(component, characters);
}

// The components of a name split at the separators that are characters of
// their own (a 0x5C after a lead byte belongs to its pair).
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts(1);
  for (size_t k = 0; k < name.size(); ++k) {
    unsigned char byte = static_cast<unsigned char>(name[k]);
    if (Lead(byte) && k + 1 < name.size() &&
        Trail(static_cast<unsigned char>(name[k + 1]))) {
      parts.back() += name.substr(k, 2);
      ++k;
    } else if (byte == '\\' || byte == '/') {
      parts.emplace_back();
    } else {
      parts.back() += name[k];
    }
  }
  return parts;
}

// What Windows makes of a component on disk: trailing full stops and blanks
// dropped.
std::string WindowsTrimmed(std::string part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  return part;
}

// True when Windows keeps every component of `name` as it stands, and
// reads each as its very bytes.
bool AllKept(const std::string& name) {
  for (const std::string& part : Components(name)) {
    if (!WindowsKeeps(part) || !KeepsItsBytes(part.data(), part.size())) return false;
  }
  return true;
}

// --- The checks ------------------------------------------------------------------

std::string prefix_text;

// A name joined below the prefix, as a reader does, rewritten by ARCV's
// rule when `arcv`; the name's part of the join.
std::string Join(const std::string& field, bool arcv, OutputPath* path) {
  JoinOutputPath(prefix_text.c_str(), reinterpret_cast<const uint8_t*>(field.data()), field.size(),
                 path);
  if (arcv) MapArcvMemberName(path->text, path->name_start);
  return std::string(path->text + path->name_start);
}

// Everything a reader decides about one joined name, checked; true when
// the name is accepted.
bool CheckJoined(const OutputPath& path, const std::string& name) {
  bool accepted = MemberPathLength(path) < kMaxPath && IsMemberNameAllowed(name.c_str());
  bool confined = IsConfinedMemberName(name.c_str());
  Check(IsMemberNameAllowed(name.c_str()) == (confined && (!kWindowsFileNames || AllKept(name))),
        "the name's acceptance is not confinement and Windows's rules", name);

  // Each component against Windows's rules as stated above.
  std::vector<std::string> parts = Components(name);
  for (const std::string& part : parts) {
    size_t where = 0;
    bool found = FindWindowsNameProblem(part.data(), part.size(), &where) != WindowsNameProblem::kNone;
    Check(found != WindowsKeeps(part), "Windows's rules decided otherwise", part);
    if (found) Check(where <= part.size(), "a problem placed past its component", part);
  }
  if (!confined) return false;

  // Confined: below the destination on disk, by any reading of the path.
  Check(!name.empty() && name[0] != '\\' && name[0] != '/', "a confined name from the root", name);
  // No byte of a pair is a colon: a confined name holds none at all.
  Check(name.find(':') == std::string::npos, "a confined name with a colon", name);
  Check(!parts.back().empty(), "a confined name that names a folder", name);
  for (const std::string& part : parts) {
    if (part.empty()) continue;  // two separators in a row name one folder
    std::string trimmed = WindowsTrimmed(part);
    Check(part != "." && part != ".." && !(trimmed.empty() && part.find('.') != std::string::npos),
          "a confined name steps out of its folder", name);
  }
  std::string on_disk = MemberPathOnDisk(name.c_str(), '/');
  Check(!on_disk.empty() && on_disk[0] != '/', "the path on disk is not below the destination",
        name);
  size_t start = 0;
  for (;;) {
    size_t end = on_disk.find('/', start);
    std::string part = on_disk.substr(start, end == std::string::npos ? end : end - start);
    Check(!part.empty() && part != "." && part != "..", "a part on disk leaves its folder", name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (accepted) {
    Check(std::strlen(path.text) < kMaxPathBytes, "an accepted path beyond its buffer", name);
  }
  // The output tree that kobrex-list --test follows names the same file,
  // and makes exactly its folders, in a tree of its own.
  OutputTree tree;
  TreePlacement placement;
  Check(OpenInOutputTree(&tree, name.c_str(), &placement), "a fresh output tree refuses a name",
        name);
  Check(placement.file == OutputKey(name.c_str()) && placement.file == ComparablePath(on_disk),
        "the output tree names another file", name);
  size_t last = on_disk.rfind('/');
  Check(ComparablePath(last == std::string::npos ? "" : on_disk.substr(0, last + 1)) ==
            (placement.made.empty() ? "" : placement.made.back() + "/"),
        "the output tree makes other folders", name);
  Check(CloseInOutputTree(&tree, &placement, true), "a fresh output tree cannot place a file",
        name);
  return accepted;
}

// Characters a sound name is made of: plain ones, and assigned double-byte
// ones with their UTF-8 (some end in 0x5C, a backslash's byte).
const char kPlain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-()+,;=[]!#$%&'~@^{}`";
struct Wide {
  const char* stored;
  const char* utf8;
};
const Wide kWide[] = {
    {"\x82\xA0", "\xE3\x81\x82"}, {"\x95\x5C", "\xE8\xA1\xA8"}, {"\x83\x5C", "\xE3\x82\xBD"},
    {"\x94\x5C", "\xE8\x83\xBD"}, {"\x8A\xBF", "\xE6\xBC\xA2"}, {"\x8E\x9A", "\xE5\xAD\x97"},
    {"\x81\x5B", "\xE3\x83\xBC"}, {"\x82\x60", "\xEF\xBC\xA1"},
};

// Draws a sound name from the bytes: components of plain and double-byte
// characters, full stops and blanks only inside one, no device name,
// joined by either separator, at most `limit` bytes. Its path on disk, '/'
// between parts, goes to `on_disk`.
std::string SoundName(const uint8_t* data, size_t size, size_t limit, std::string* on_disk) {
  std::string name;
  on_disk->clear();
  std::string part, part_disk;
  auto finish = [&](char separator) -> bool {
    if (part.empty()) return true;
    // Never ends in a full stop or a blank, never a device.
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) {
      part.pop_back();
      part_disk.pop_back();
    }
    if (part.empty()) return true;
    std::vector<std::string> characters;
    SplitCharacters(part, &characters);
    if (IsDevice(part, characters)) {
      part.insert(0, "x");
      part_disk.insert(0, "x");
    }
    size_t needed = part.size() + (name.empty() ? 0 : 1);
    if (name.size() + needed > limit) return false;
    if (!name.empty()) {
      name += separator;
      *on_disk += '/';
    }
    name += part;
    *on_disk += part_disk;
    part.clear();
    part_disk.clear();
    return true;
  };
  for (size_t k = 0; k < size; ++k) {
    uint8_t pick = data[k];
    if (pick < 200) {
      char c = kPlain[pick % (sizeof kPlain - 1)];
      part += c;
      part_disk += c;
    } else if (pick < 216) {
      const Wide& wide = kWide[pick % (sizeof kWide / sizeof kWide[0])];
      part += wide.stored;
      part_disk += wide.utf8;
    } else if (pick < 232) {
      if (!part.empty()) {
        char c = pick & 1 ? '.' : ' ';
        part += c;
        part_disk += c;
      }
    } else if (!finish(pick & 1 ? '\\' : '/')) {
      return name;
    }
  }
  std::string keep_name = name, keep_disk = *on_disk;
  if (!finish('\\')) {
    *on_disk = keep_disk;
    return keep_name;
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 512) return 0;
  bool sound = (data[0] & 1) != 0;
  bool arcv = (data[0] & 2) != 0;
  // A destination of 1 to 200 bytes below the temporary folder.
  size_t prefix_length = 1 + data[1] % 200;
  std::string dest = "/dev/shm/";
  while (dest.size() < prefix_length) dest += (dest.size() % 9 == 0 ? '/' : 'd');
  if (dest.back() == '/') dest += 'd';
  char prefix[kMaxPathBytes];
  Check(MakeDestinationPrefix(dest.c_str(), prefix), "no prefix", dest);
  prefix_text = prefix;
  data += 2;
  size -= 2;

  if (!sound) {
    // A name field as stored: ARCV's holds 56 bytes, the counted one's 24.
    size_t field = arcv ? 56 : 24;
    std::string bytes(reinterpret_cast<const char*>(data), size < field ? size : field);
    OutputPath path;
    std::string name = Join(bytes, arcv, &path);
    CheckJoined(path, name);
    return 0;
  }

  // A sound name, within the field and the path limit.
  size_t room = kMaxPath - 1 - prefix_text.size();
  size_t limit = room < 55 ? room : 55;
  std::string on_disk;
  std::string name = SoundName(data, size, limit, &on_disk);
  if (name.empty()) return 0;
  OutputPath path;
  Check(Join(name, false, &path) == name, "the join changed a sound name", name);
  Check(MemberPathLength(path) == prefix_text.size() + name.size(),
        "the path's length is not its bytes'", name);
  Check(CheckJoined(path, name), "a sound name was refused", name);
  for (const std::string& part : Components(name)) {
    size_t where;
    Check(FindWindowsNameProblem(part.data(), part.size(), &where) == WindowsNameProblem::kNone,
          "Windows's rules refuse a sound name", name);
  }
  Check(MemberPathOnDisk(name.c_str(), '/') == on_disk, "a sound name is named otherwise on disk",
        name);
  // Stored in an ARCV archive where a stored name gives it back: exactly so.
  std::string stored = ArcvStoredName(name);
  if (!stored.empty()) {
    OutputPath rewritten;
    Check(Join(stored, true, &rewritten) == name, "ARCV's stored name does not give it back",
          name);
    Check(CheckJoined(rewritten, name), "a sound name stored in ARCV was refused", name);
  }
  return 0;
}
