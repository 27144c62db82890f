#include "platform/path_bytes.h"

#include <cstring>

#include "platform/code_page.h"
#include "platform/process.h"

size_t CharacterLength(const char* text) {
  return IsLeadByte(static_cast<unsigned char>(text[0])) &&
                 IsTrailByte(static_cast<unsigned char>(text[1]))
             ? 2
             : 1;
}

const char* FindCharacter(const char* text, char byte) {
  for (const char* p = text; *p != '\0'; p += CharacterLength(p)) {
    if (*p == byte && CharacterLength(p) == 1) return p;
  }
  return nullptr;
}

char* FindCharacter(char* text, char byte) {
  return const_cast<char*>(FindCharacter(static_cast<const char*>(text), byte));
}

char* FindLastCharacter(char* text, char byte) {
  char* last = nullptr;
  for (char* p = FindCharacter(text, byte); p != nullptr; p = FindCharacter(p + 1, byte)) {
    last = p;
  }
  return last;
}

const char* FindSeparator(const char* text) {
  for (const char* p = text; *p != '\0'; p += CharacterLength(p)) {
    if (IsSeparatorByte(*p) && CharacterLength(p) == 1) return p;
  }
  return nullptr;
}

char* FindSeparator(char* text) {
  return const_cast<char*>(FindSeparator(static_cast<const char*>(text)));
}

bool AppendSeparator(char* path) {
  size_t length = std::strlen(path);
  if (length == 0) return false;
  const char* last = path;
  for (const char* p = path; *p != '\0'; p += CharacterLength(p)) last = p;
  bool single = last == path + length - 1;
  if (single && (*last == '\\' || *last == kNativeSeparator)) return true;
  path[length] = kNativeSeparator;
  path[length + 1] = '\0';
  return true;
}

std::string SystemPath(const char* path) {
  std::string native(path);
  for (size_t i = 0; i < native.size(); i += CharacterLength(&native[i])) {
    if (native[i] == '\\' && CharacterLength(&native[i]) == 1) native[i] = kNativeSeparator;
  }
  return native;
}
