#include "archive/member.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "common/messages.h"
#include "platform/code_page.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "platform/process.h"

namespace {

// Temporary files are named "~kb", twelve random hex digits and ".tmp" in
// the member's folder, or "~" and fewer digits where whole paths reach the
// system and that long a name would not fit kMaxPath. The digits are
// random, so that no archive can foresee them (members named like every
// name a process could try would otherwise fail every member after them);
// a name that exists already is never touched, another is tried instead.
constexpr int kTempNameAttempts = 256;
constexpr size_t kLongTempName = 19;  // "~kbXXXXXXXXXXXX.tmp"

// True when `component` (its `length` bytes) is made only of dots and blanks
// and holds a dot: "." and "..", and the spellings Windows reads as them
// once trailing dots and blanks are dropped.
bool IsDotReference(const char* component, size_t length) {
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

// The temporary name for `number` that takes at most `room` bytes (1 or
// more) after the folder's path.
void MakeTempName(uint64_t number, size_t room, char* name) {
  const uint64_t twelve_digits = (uint64_t{1} << 48) - 1;
  if (room >= kLongTempName) {
    std::snprintf(name, kTempNameSize, "~kb%012llx.tmp",
                  static_cast<unsigned long long>(number & twelve_digits));
    return;
  }
  int digits = room > 13 ? 12 : static_cast<int>(room - 1);
  std::snprintf(name, kTempNameSize, "~%012llx", static_cast<unsigned long long>(number & twelve_digits));
  std::memmove(name + 1, name + 1 + (12 - digits), static_cast<size_t>(digits) + 1);
}

}  // namespace

bool IsConfinedMemberName(const char* name) {
  if (name[0] == '\0' || IsSeparatorByte(name[0])) return false;
  if (FindCharacter(name, ':') != nullptr) return false;  // drives and streams
  const char* component = name;
  for (;;) {
    const char* end = FindSeparator(component);
    size_t length = end == nullptr ? std::strlen(component) : static_cast<size_t>(end - component);
    if (IsDotReference(component, length)) return false;
    if (end == nullptr) return length > 0;  // a name ending in a separator names no file
    component = end + 1;
  }
}

WindowsNameProblem FindWindowsNameProblem(const char* component, size_t length, size_t* where) {
  *where = 0;
  size_t stem = length;  // up to the first full stop: what names a device
  size_t last = 0;       // where the last character begins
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
  if (length > 0 && last == length - 1) {
    if (component[last] == '.') return WindowsNameProblem::kFullStopAtEnd;
    if (component[last] == ' ') return WindowsNameProblem::kBlankAtEnd;
  }
  while (stem > 0 && component[stem - 1] == ' ') --stem;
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
  if (stem == 4) device = (is("COM") || is("LPT")) && component[3] >= '1' && component[3] <= '9';
  if (!device) return WindowsNameProblem::kNone;
  *where = stem;
  return WindowsNameProblem::kDeviceName;
}

bool IsMemberNameAllowed(const char* name) {
  if (!IsConfinedMemberName(name)) return false;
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

bool OpenArchiveInput(FILE* file, ArchiveInput* input) {
  input->file = file;
  input->size = 0;
  return MeasureFile(file, &input->size);
}

uint8_t* LoadDirectory(FILE* file, int32_t entry_count, uint64_t directory_size, int32_t size_shown,
                       ArchiveInput* input, const char** error, int32_t* error_value) {
  *error_value = 0;
  if (!OpenArchiveInput(file, input)) {
    *error = MSG_READ_FAILED;
    return nullptr;
  }
  if (directory_size > input->size) {
    *error = MSG_BAD_ENTRY_COUNT;
    *error_value = entry_count;
    return nullptr;
  }
  // Below the archive's size, which is below 4 GiB.
  uint8_t* directory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(directory_size)));
  if (directory == nullptr) {
    *error = MSG_NO_MEMORY;
    *error_value = size_shown;
    return nullptr;
  }
  if (!ReadArchiveBytes(*input, 0, directory, static_cast<size_t>(directory_size))) {
    std::free(directory);
    *error = MSG_READ_FAILED;
    return nullptr;
  }
  return directory;
}

bool ReadArchiveBytes(const ArchiveInput& input, uint64_t offset, void* buffer, size_t size) {
  if (!SeekFileTo(input.file, offset)) return false;
  return std::fread(buffer, 1, size, input.file) == size;
}

void JoinOutputPath(const char* prefix, const uint8_t* name_field, size_t field_size,
                    OutputPath* path) {
  size_t prefix_length = std::strlen(prefix);
  size_t name_length = 0;
  while (name_length < field_size && name_field[name_length] != 0) ++name_length;
  // The prefix is below kMaxPath and the field at most 63 bytes: it fits.
  std::memcpy(path->text, prefix, prefix_length);
  std::memcpy(path->text + prefix_length, name_field, name_length);
  path->text[prefix_length + name_length] = '\0';
  path->name_start = prefix_length;
}

void EndLineWithError(bool size_part_closed, const char* format, ...) {
  if (!size_part_closed) PrintOut(MSG_STORED);
  va_list args;
  va_start(args, format);
  PrintOutV(format, args);
  va_end(args);
}

namespace {

// Closes the member's folders, deepest first, removing those made for it
// when `remove_made`.
void CloseMemberFolders(MemberOutput* output, bool remove_made) {
  while (output->depth > 0) {
    size_t k = --output->depth;
    CloseOutputFolder(&output->folders[k]);
    if (remove_made && k > 0 && output->made[k]) {
      RemoveMadeFolder(output->folders[k - 1], output->folder_names[k]);
    }
  }
}

}  // namespace

bool OpenMemberOutput(const OutputPath& path, MemberOutput* output) {
  output->file = nullptr;
  output->depth = 0;
  output->file_name = nullptr;
  output->temp_name[0] = '\0';
  std::strcpy(output->names, path.text + path.name_start);

  char prefix[kMaxPath];  // the prefix is below kMaxPath
  std::memcpy(prefix, path.text, path.name_start);
  prefix[path.name_start] = '\0';
  if (!OpenDestinationFolder(prefix, &output->folders[0])) {
    EndLineWithError(false, MSG_OPEN_FAILED, path.text);
    return false;
  }
  output->made[0] = false;
  output->depth = 1;

  // The folders of the name, each opened inside the one before.
  char* component = output->names;
  for (char* end; (end = FindSeparator(component)) != nullptr; component = end + 1) {
    *end = '\0';
    if (*component == '\0') continue;  // two separators in a row: the same folder
    FolderStep step = output->depth < kMaxMemberFolders
                          ? OpenMemberFolder(output->folders[output->depth - 1], component,
                                             &output->folders[output->depth])
                          : FolderStep::kFailed;
    if (step == FolderStep::kLink || step == FolderStep::kFailed) {
      DiscardMemberOutput(output, path);
      if (step == FolderStep::kLink) {
        EndLineWithError(false, MSG_BAD_NAME);
      } else {
        EndLineWithError(false, MSG_OPEN_FAILED, path.text);
      }
      return false;
    }
    output->folder_names[output->depth] = component;
    output->made[output->depth] = step == FolderStep::kMade;
    ++output->depth;
  }
  output->file_name = component;

  // The temporary file, in the member's folder, under a name no longer than
  // the room the member's own name leaves.
  size_t folder_length = path.name_start + static_cast<size_t>(component - output->names);
  // On Linux each name is made relative to its folder: only the file
  // system's own limit counts, which the long name is far below.
  size_t room = kWholePathsReachTheSystem ? kMaxPath - 1 - folder_length  // 1 or more
                                          : kLongTempName;
  bool taken = true;
  for (int attempt = 0; attempt < kTempNameAttempts && taken; ++attempt) {
    MakeTempName(RandomNumber(), room, output->temp_name);
    output->file =
        CreateTemporaryFile(output->folders[output->depth - 1], output->temp_name, &taken);
    if (output->file != nullptr) return true;
  }
  output->temp_name[0] = '\0';
  DiscardMemberOutput(output, path);
  // Every name tried was taken: no file could be opened for writing.
  EndLineWithError(false, taken ? MSG_WRITE_FAILED : MSG_OPEN_FAILED, path.text);
  return false;
}

bool FinishMemberOutput(MemberOutput* output, const OutputPath& path, uint32_t size, bool decoded,
                        bool written) {
  if (decoded) {
    PrintOut(MSG_DECODED, static_cast<int32_t>(size));
  } else {
    PrintOut(MSG_STORED);
  }
  bool closed = CloseTemporaryFile(output->file);
  output->file = nullptr;
  // The move and the line's end go together: a signal that ends the run
  // after the member is in place finds its line written, unless standard
  // output could not take it then (a reader that stopped reading): the
  // line is then given up, and the run ends without waiting for it.
  HoldEndingSignals();
  bool moved =
      written && closed &&
      MoveTemporaryFile(output->folders[output->depth - 1], output->temp_name, output->file_name);
  if (moved) {
    output->temp_name[0] = '\0';
    KeepMadeFolders();
    PrintOut(MSG_OK);
  }
  ReleaseEndingSignals();
  if (!moved) {
    DiscardMemberOutput(output, path);
    EndLineWithError(true, MSG_WRITE_FAILED, path.text);
    return false;
  }
  CloseMemberFolders(output, false);
  return true;
}

void DiscardMemberOutput(MemberOutput* output, const OutputPath&) {
  if (output->file != nullptr) {
    CloseTemporaryFile(output->file);
    output->file = nullptr;
  }
  if (output->temp_name[0] != '\0') {
    RemoveTemporaryFile(output->folders[output->depth - 1], output->temp_name);
    output->temp_name[0] = '\0';
  }
  // The folders made for this member, deepest first; any that holds
  // something else stays.
  CloseMemberFolders(output, true);
}

std::string FoldCase(const std::string& name) {
  std::string folded = name;
  for (size_t i = 0; i < folded.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(folded[i]);
    if (IsLeadByte(byte) && i + 1 < folded.size()) {
      unsigned char& trail = reinterpret_cast<unsigned char&>(folded[i + 1]);
      if (byte == 0x82 && trail >= 0x81 && trail <= 0x9A) trail -= 0x21;          // ａ-ｚ
      if (byte == 0x83 && trail >= 0xBF && trail <= 0xD6) trail -= 0x20;          // α-ω
      if (byte == 0x84 && trail >= 0x70 && trail <= 0x7E) trail -= 0x30;          // а-о
      if (byte == 0x84 && trail >= 0x80 && trail <= 0x91) trail -= 0x31;          // п-я
      ++i;
    } else if (byte >= 'a' && byte <= 'z') {
      folded[i] = static_cast<char>(byte - 'a' + 'A');
    }
  }
  return folded;
}
