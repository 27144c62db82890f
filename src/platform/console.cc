#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"
#include "platform/path_bytes.h"

namespace {

// A line being made, and what is owed of earlier ones: large enough for any
// line of kobrex's, and for a block of kobrex-list's listings.
constexpr size_t kLineCapacity = 64u << 10;
char g_line[kLineCapacity];
size_t g_line_size = 0;
OutputMode g_mode = OutputMode::kWholeLines;

bool g_utf8[2] = {false, false};  // by stream

// A format as `stream` shows it: converted once per format, the formats
// being the programs' own texts, which stay in place for the whole run.
const char* ShownFormat(const char* format, StandardStream stream) {
  if (!WritesUtf8(stream)) return format;
  struct Converted {
    const char* format;
    std::string utf8;
  };
  thread_local Converted cache[32];
  thread_local size_t next = 0;
  for (const Converted& c : cache) {
    if (c.format == format) return c.utf8.c_str();
  }
  Converted& slot = cache[next++ % 32];
  slot.format = format;
  slot.utf8 = CodePage932ToUtf8(format, std::strlen(format));
  return slot.utf8.c_str();
}

int g_out_error = 0;  // the first failure on standard output (errno), 0 for none
bool g_err_failed = false;

size_t g_progress_width = 0;  // of the progress line shown, 0 for none

void Emit(const char* bytes, size_t size) {
  if (size == 0) return;
  // A terminal's lines are not written into a progress line.
  if (g_progress_width != 0) ClearProgress();
  int error = 0;
  if (!WriteStandardStream(StandardStream::kOutput, bytes, size, &error) && g_out_error == 0) {
    g_out_error = error != 0 ? error : EIO;
  }
}

void EmitLine() {
  Emit(g_line, g_line_size);
  g_line_size = 0;
}

// Takes `size` bytes into the line, writing it where it ends.
void Take(const char* bytes, size_t size) {
  if (size > kLineCapacity - g_line_size) {
    EmitLine();
    if (size > kLineCapacity) {
      Emit(bytes, size);
      return;
    }
  }
  std::memcpy(g_line + g_line_size, bytes, size);
  g_line_size += size;
  if (g_mode == OutputMode::kAtOnce || (size > 0 && bytes[size - 1] == '\n')) EmitLine();
}

}  // namespace

void SetOutputMode(OutputMode mode) { g_mode = mode; }

void ChooseOutputEncoding() {
  g_utf8[0] = StreamTakesUtf8(StandardStream::kOutput);
  g_utf8[1] = StreamTakesUtf8(StandardStream::kError);
}

void ChooseUtf8Text() {
  g_utf8[0] = true;
  g_utf8[1] = true;
}

bool WritesUtf8(StandardStream stream) { return g_utf8[stream == StandardStream::kError]; }

std::string Shown(const char* text, TextKind kind, StandardStream stream) {
  // A system path is UTF-8 (Linux: the user's own bytes), the rest code
  // page 932.
  if (kind == TextKind::kPath) return WritesUtf8(stream) ? text : PathAsCodePage932(text);
  if (!WritesUtf8(stream)) return text;
  if (kind == TextKind::kText) return CodePage932ToUtf8(text, std::strlen(text));
  // Each folder and file of the name as its file is named; the separators
  // as stored.
  std::string shown;
  const char* component = text;
  for (;;) {
    const char* end = FindSeparator(component);
    size_t length = end == nullptr ? std::strlen(component) : static_cast<size_t>(end - component);
    std::string utf8;
    if (NameToUtf8(component, length, &utf8)) {
      shown += utf8;
    } else {
      shown.append(component, length);
    }
    if (end == nullptr) return shown;
    shown.push_back(*end);
    component = end + 1;
  }
}

void PrintOutV(const char* format, va_list args) {
  format = ShownFormat(format, StandardStream::kOutput);
  va_list copy;
  va_copy(copy, args);
  size_t room = kLineCapacity - g_line_size;
  int length = std::vsnprintf(g_line + g_line_size, room, format, copy);
  va_end(copy);
  if (length < 0) return;
  size_t size = static_cast<size_t>(length);
  if (size < room) {
    // Formatted in place: taken as it stands.
    g_line_size += size;
    if (g_mode == OutputMode::kAtOnce || (size > 0 && g_line[g_line_size - 1] == '\n')) EmitLine();
    return;
  }
  // Longer than the room left: made apart, then taken.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    if (g_out_error == 0) g_out_error = ENOMEM;
    return;
  }
  std::vsnprintf(text, size + 1, format, args);
  Take(text, size);
  std::free(text);
}

void PrintOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintOutV(format, args);
  va_end(args);
}

void WriteOut(const char* bytes, size_t size) {
  // Line by line, so that each leaves as it ends.
  while (size > 0) {
    const char* end = static_cast<const char*>(std::memchr(bytes, '\n', size));
    size_t part = end == nullptr ? size : static_cast<size_t>(end - bytes) + 1;
    Take(bytes, part);
    bytes += part;
    size -= part;
  }
}

bool FlushOut() {
  EmitLine();
  return g_out_error == 0;
}

void PrintErrV(const char* format, va_list args) {
  if (g_progress_width != 0) ClearProgress();
  format = ShownFormat(format, StandardStream::kError);
  char text[4096];
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  char* made = nullptr;
  if (length >= static_cast<int>(sizeof text)) {
    made = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (made != nullptr) std::vsnprintf(made, static_cast<size_t>(length) + 1, format, args);
  }
  if (length < 0) return;
  size_t size = made != nullptr ? static_cast<size_t>(length)
                                : std::min(static_cast<size_t>(length), sizeof text - 1);
  int error = 0;
  if (!WriteStandardStream(StandardStream::kError, made != nullptr ? made : text, size, &error)) {
    g_err_failed = true;
  }
  std::free(made);
}

void PrintErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintErrV(format, args);
  va_end(args);
}

std::string Formatted(StandardStream stream, const char* format, ...) {
  const char* shown = ShownFormat(format, stream);
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, shown, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), shown, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

bool WriteOutBytes(const void* bytes, size_t size) {
  int error = 0;
  if (WriteStandardOutputData(bytes, size, &error)) return true;
  if (g_out_error == 0) g_out_error = error != 0 ? error : EIO;
  return false;
}

bool StreamIsTerminal(StandardStream stream) { return StreamIsConsole(stream); }

void ShowProgress(const std::string& text) {
  static const bool terminal = StreamIsConsole(StandardStream::kError);
  if (!terminal) return;
  // Over the line before: what it had beyond this one is blanked, and the
  // text drawn again so that the cursor stands after it.
  std::string line = "\r" + text;
  if (text.size() < g_progress_width) {
    line.append(g_progress_width - text.size(), ' ');
    line += '\r';
    line += text;
  }
  g_progress_width = std::max<size_t>(text.size(), 1);
  int error = 0;
  WriteStandardStream(StandardStream::kError, line.data(), line.size(), &error);
}

void ClearProgress() {
  if (g_progress_width == 0) return;
  std::string line = "\r" + std::string(g_progress_width, ' ') + "\r";
  g_progress_width = 0;
  int error = 0;
  WriteStandardStream(StandardStream::kError, line.data(), line.size(), &error);
}

int EndOutput(const char* program, int status) {
  ClearProgress();
  if (!FlushOut()) {
    PrintErr("%s: standard output: %s\n", program, std::strerror(g_out_error));
  }
  if ((g_out_error != 0 || g_err_failed) && status == 0) status = 1;
  return status;
}
