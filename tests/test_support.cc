// The parts of the test helpers that need no system service.
#include "test_support.h"

#include <cstdio>

// An empty `a` gives `b` alone, with no leading separator: Join("", "x") is "x".
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a + kSep + b;
}

std::string Lines(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') {
      // kNewline may be more than one character, so the result can be longer than `text`.
      result += kNewline;
    } else {
      result += c;
    }
  }
  return result;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* file = OpenFile(path, "wb");
  if (file == nullptr) return false;
  // The file is closed even after a short write, and a failed close also makes the result false.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

std::string ReadAndClose(FILE* file) {
  std::string bytes;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

std::string ReadBytes(const std::string& path, const std::string& missing) {
  // Checking IsFile first makes a folder give `missing` rather than go to OpenFile.
  if (!IsFile(path)) return missing;
  FILE* file = OpenFile(path, "rb");
  return file == nullptr ? missing : ReadAndClose(file);
}

bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

std::string TimedOutReport(uint32_t seconds) {
  return "[test support: ended after " + std::to_string(seconds) + " s without exiting]\n";
}

std::string SourceText(const std::vector<std::string>& files, std::string* missing) {
  std::string text;
  missing->clear();
  for (const std::string& file : files) {
    std::string bytes = ReadBytes(BuiltProgram(KOBREX_SOURCE_DIR) + kSep + file, "");
    // An empty file is named in `missing` as well, since ReadBytes returns "" for an unreadable
    // one.
    if (bytes.empty()) *missing += file + " ";
    text += bytes;
  }
  return text;
}
