// The double-byte scanner: every search over a path or a name held as
// multibyte bytes steps through it with CharacterLength, so that all of them
// agree on where a character begins.
//
// A name (Script::kName) is code page 932: a byte that leads a double-byte
// character (IsLeadByte) forms a pair only with a following byte that can
// be the second byte of a code page 932 character: 0x40-0x7E or 0x80-0xFC.
// So '/' (0x2F), ':' (0x3A) and the terminator are never swallowed by a
// pair, while a backslash (0x5C) may be the second byte of one. A system
// path (Script::kSystem) is UTF-8, whose every ASCII byte stands for itself
// (IsSystemLeadByte: no pairs on Windows; on Linux the name rule, as ever).
#ifndef KOBREX_PLATFORM_PATH_BYTES_H_
#define KOBREX_PLATFORM_PATH_BYTES_H_

#include <cstddef>
#include <string>

// Which text a search steps through.
enum class Script { kName, kSystem };

// True when `byte` can be the second byte of a code page 932 character.
inline bool IsTrailByte(unsigned char value) {
  return (value >= 0x40 && value <= 0x7E) || (value >= 0x80 && value <= 0xFC);
}

// The length in bytes (1 or 2) of the character that begins at `text`, which
// is not the terminator.
size_t CharacterLength(const char* text, Script script = Script::kName);

// The first character of `text` that is the single byte `byte`, stepping over
// double-byte characters (a pair never matches); null when there is none.
char* FindCharacter(char* text, char byte, Script script = Script::kName);
const char* FindCharacter(const char* text, char byte, Script script = Script::kName);

// The last such character of `text`; null when there is none.
char* FindLastCharacter(char* text, char byte, Script script = Script::kName);

// True for the bytes that separate folders in a member name or a path:
// backslash and slash.
inline bool IsSeparatorByte(char c) { return c == '\\' || c == '/'; }

// The first character of `text` that is a separator (backslash or slash);
// null when there is none.
char* FindSeparator(char* text, Script script = Script::kName);
const char* FindSeparator(const char* text, Script script = Script::kName);

// Makes a non-empty system path end in a separator of its own: unless its
// last character is a single-byte backslash (or, where the native separator
// is the slash, a slash), the native separator is appended. `path` lies in a
// buffer of at least strlen(path) + 2 bytes. Returns false for an empty path.
bool AppendSeparator(char* path);

// A path as the system is to see it: a backslash that is no second byte of
// a double-byte character is a folder separator there, and becomes the
// system's own (on Linux '/', so that names made on Windows unpack into
// folders). The program itself keeps and prints the bytes it built.
std::string SystemPath(const char* path);

#endif  // KOBREX_PLATFORM_PATH_BYTES_H_
