/*
 * Checks member names and shapes them for output. It joins the destination prefix and a name field
 * into an OutputPath, decides whether a name stays inside the destination and, where Windows rules
 * apply, whether every component is kept as written, rebuilds the name as a path on disk, and
 * folds case for comparing names. IsMemberNameAllowed runs IsConfinedMemberName first and then
 * FindWindowsNameProblem and KeepsItsBytes on each component. Every walk splits the name with
 * FindSeparator, one component at a time.
 */
#include "archive/member_name.h"

#include <cstring>

#include "platform/code_page.h"
#include "platform/member_output.h"
#include "platform/path_bytes.h"
#include "platform/process.h"

namespace {

// True when `component` (its `length` bytes) is made only of dots and blanks
// and holds a dot: "." and "..", and the spellings Windows reads as them
// once trailing dots and blanks are dropped.
bool IsDotReference(const char* component, size_t length) {
  // Only dots and blanks pass the loop, and at least one dot is needed: " . " is true, while an
  // empty component (two separators in a row) has no dot and is false.
  size_t dots = 0;
  for (size_t k = 0; k < length; ++k) {
    if (component[k] == '.') {
      ++dots;
    } else if (component[k] != ' ') {
      return false;
    }
  }
  return dots >= 1;
}

}  // namespace

void JoinOutputPath(const char* prefix, const uint8_t* name_field, size_t field_size,
                    OutputPath* path) {
  size_t prefix_length = std::strlen(prefix);
  // A field without a NUL gives all field_size bytes, so the name is never read past the field.
  size_t name_length = 0;
  while (name_length < field_size && name_field[name_length] != 0) ++name_length;
  // The prefix is below kMaxPathBytes and the field at most 63 bytes: it fits.
  std::memcpy(path->text, prefix, prefix_length);
  std::memcpy(path->text + prefix_length, name_field, name_length);
  path->text[prefix_length + name_length] = '\0';
  path->name_start = prefix_length;
}

size_t MemberPathLength(const OutputPath& path) {
  // The prefix is copied into its own string so that PathLength measures only the prefix; the
  // name's bytes are then added.
  std::string prefix(path.text, path.name_start);
  return PathLength(prefix.c_str()) + std::strlen(path.text + path.name_start);
}

bool IsConfinedMemberName(const char* name) {
  // Empty names and names that begin with a separator are refused before any component is looked
  // at; the colon test covers the whole name at once.
  if (name[0] == '\0' || IsSeparatorByte(name[0])) return false;
  if (FindCharacter(name, ':') != nullptr) return false;  // drives and streams
  const char* component = name;
  for (;;) {
    const char* end = FindSeparator(component);
    size_t length = end == nullptr ? std::strlen(component) : static_cast<size_t>(end - component);
    // For example, "a/../b" is refused at its second component.
    if (IsDotReference(component, length)) return false;
    if (end == nullptr) return length > 0;  // a name ending in a separator names no file
    component = end + 1;
  }
}

WindowsNameProblem FindWindowsNameProblem(const char* component, size_t length, size_t* where) {
  *where = 0;
  size_t stem = length;  // up to the first full stop: what names a device
  size_t last = 0;       // where the last character begins
  // A lead byte and its trail byte are stepped over together, so a trail byte is never taken for a
  // refused character or a full stop.
  for (size_t k = 0; k < length;) {
    unsigned char byte = static_cast<unsigned char>(component[k]);
    if (IsLeadByte(byte)) {
      if (k + 1 == length || !IsTrailByte(static_cast<unsigned char>(component[k + 1]))) {
        *where = k;
        return WindowsNameProblem::kBrokenCharacter;
      }
      last = k;
      k += 2;
      continue;
    }
    if (byte < 0x20 || std::strchr("<>:\"|?*", byte) != nullptr) {
      *where = k;
      return byte < 0x20 ? WindowsNameProblem::kControlCharacter
                         : WindowsNameProblem::kRefusedCharacter;
    }
    if (byte == '.' && stem == length) stem = k;
    last = k;
    ++k;
  }
  // Here last is where the last character starts. When that character is a pair, last is length -
  // 2 and this test is skipped. For "ab.", last is 2, which is length - 1, so the result is
  // kFullStopAtEnd.
  if (length > 0 && last == length - 1) {
    if (component[last] == '.') return WindowsNameProblem::kFullStopAtEnd;
    if (component[last] == ' ') return WindowsNameProblem::kBlankAtEnd;
  }
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  // is is only called when stem is 3 or 4, so the first three bytes always lie inside the
  // component.
  auto is = [&](const char* device) {
    for (size_t k = 0; k < 3; ++k) {
      char letter = component[k];
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      if (letter != device[k]) return false;
    }
    return true;
  };
  bool device = false;
  if (stem == 3) device = is("CON") || is("PRN") || is("AUX") || is("NUL");
  // For example, "com1.txt" has a stem of 4, matches COM followed by '1', and sets *where to 4.
  if (stem == 4) device = (is("COM") || is("LPT")) && component[3] >= '1' && component[3] <= '9';
  if (!device) return WindowsNameProblem::kNone;
  *where = stem;
  return WindowsNameProblem::kDeviceName;
}

bool IsMemberNameAllowed(const char* name) {
  if (!IsConfinedMemberName(name)) return false;
  // Without Windows rules, confinement alone decides.
  if (!kWindowsFileNames) return true;
  for (const char* component = name;;) {
    const char* end = FindSeparator(component);
    size_t length = end == nullptr ? std::strlen(component) : static_cast<size_t>(end - component);
    size_t where;
    if (FindWindowsNameProblem(component, length, &where) != WindowsNameProblem::kNone ||
        !KeepsItsBytes(component, length)) {
      return false;
    }
    if (end == nullptr) return true;
    component = end + 1;
  }
}

// The work is done on a copy because each separator is overwritten with a terminator. Empty
// components are skipped, so doubled separators add nothing, and each other component is converted
// by MemberNameOnDisk and joined with `separator`.
std::string MemberPathOnDisk(const char* name, char separator) {
  std::string copy = name;
  std::string path;
  char* component = &copy[0];
  for (;;) {
    char* end = FindSeparator(component);
    if (end != nullptr) *end = '\0';
    if (*component != '\0') {
      char native[kNativeNameSize];
      if (!path.empty()) path += separator;
      path += MemberNameOnDisk(component, native);
    }
    if (end == nullptr) return path;
    component = end + 1;
  }
}

std::string FoldCase(const std::string& name) {
  std::string folded = name;
  for (size_t i = 0; i < folded.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(folded[i]);
    // A lead byte at the very end has no trail byte, so it is left unchanged.
    if (IsLeadByte(byte) && i + 1 < folded.size()) {
      unsigned char& trail = reinterpret_cast<unsigned char&>(folded[i + 1]);
      if (byte == 0x82 && trail >= 0x81 && trail <= 0x9A) trail -= 0x21;          // ａ-ｚ
      if (byte == 0x83 && trail >= 0xBF && trail <= 0xD6) trail -= 0x20;          // α-ω
      if (byte == 0x84 && trail >= 0x70 && trail <= 0x7E) trail -= 0x30;          // а-о
      if (byte == 0x84 && trail >= 0x80 && trail <= 0x91) trail -= 0x31;          // п-я
      // Here the lead byte is rewritten as well as the trail byte, so the folded pair has a
      // different lead byte.
      if (byte == 0xFA && trail >= 0x40 && trail <= 0x49) {                       // ⅰ-ⅹ
        folded[i] = static_cast<char>(0x87);
        trail += 0x14;
      }
      // This skips the trail byte so it is never folded as an ASCII letter: "ab" becomes "AB", but
      // a trail byte equal to 'a' stays as it is.
      ++i;
    } else if (byte >= 'a' && byte <= 'z') {
      folded[i] = static_cast<char>(byte - 'a' + 'A');
    }
  }
  return folded;
}
