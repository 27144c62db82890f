/*
 * Scans multibyte names and paths one character at a time, so that a wanted single byte is never
 * taken from the second byte of a double-byte pair. CharacterLength sets every step: Script::kName
 * asks IsLeadByte, Script::kSystem asks IsSystemLeadByte. The finders, AppendSeparator and
 * SystemPath all walk with it, so they agree on where characters begin.
 */
#include "platform/path_bytes.h"

#include <cstring>

#include "platform/code_page.h"
#include "platform/process.h"

size_t CharacterLength(const char* text, Script script) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  bool leads = script == Script::kName ? IsLeadByte(lead) : IsSystemLeadByte(lead);
  // A lead byte forms a pair only before a trail byte, so a lead just before the terminator counts
  // as 1 and no scan steps past the end.
  return leads && IsTrailByte(static_cast<unsigned char>(text[1])) ? 2 : 1;
}

const char* FindCharacter(const char* text, char byte, Script script) {
  for (const char* p = text; *p != '\0'; p += CharacterLength(p, script)) {
    if (*p == byte && CharacterLength(p, script) == 1) return p;
  }
  return nullptr;
}

char* FindCharacter(char* text, char byte, Script script) {
  return const_cast<char*>(FindCharacter(static_cast<const char*>(text), byte, script));
}

char* FindLastCharacter(char* text, char byte, Script script) {
  char* last = nullptr;
  // Restarting one byte after a match is exact, because a match is always a single-byte character.
  for (char* p = FindCharacter(text, byte, script); p != nullptr;
       p = FindCharacter(p + 1, byte, script)) {
    last = p;
  }
  return last;
}

const char* FindSeparator(const char* text, Script script) {
  for (const char* p = text; *p != '\0'; p += CharacterLength(p, script)) {
    if (IsSeparatorByte(*p) && CharacterLength(p, script) == 1) return p;
  }
  return nullptr;
}

char* FindSeparator(char* text, Script script) {
  return const_cast<char*>(FindSeparator(static_cast<const char*>(text), script));
}

bool AppendSeparator(char* path) {
  size_t length = std::strlen(path);
  if (length == 0) return false;
  const char* last = path;
  // Ends pointing at the final character. For "a\x81\x5C", where 0x81 leads, it points at 0x81, so
  // single is false and a separator is appended.
  for (const char* p = path; *p != '\0'; p += CharacterLength(p, Script::kSystem)) last = p;
  bool single = last == path + length - 1;
  if (single && (*last == '\\' || *last == kNativeSeparator)) return true;
  path[length] = kNativeSeparator;
  path[length + 1] = '\0';
  return true;
}

std::string SystemPath(const char* path) {
  std::string native(path);
  // Steps by the default Script::kName, unlike AppendSeparator's kSystem.
  for (size_t i = 0; i < native.size(); i += CharacterLength(&native[i])) {
    if (native[i] == '\\' && CharacterLength(&native[i]) == 1) native[i] = kNativeSeparator;
  }
  return native;
}
