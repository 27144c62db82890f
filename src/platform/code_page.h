// Two kinds of text, and how each system takes them.
//
// Names: what an archive stores, code page 932 bytes (Shift-JIS) on every
// system. Their separators and rules are decided on these bytes (a 0x5C
// that ends 表 stays inside it), and each folder and file of a member is
// named on disk by its characters, in UTF-8 (MemberNameOnDisk).
//
// System paths: what the command line and the file system give, UTF-8 on
// both builds (on Linux the bytes as they are; on Windows converted exactly
// from the system's Unicode, and back to it for every file service), so
// that the same files come out whatever a Windows system's code page is.
#ifndef KOBREX_PLATFORM_CODE_PAGE_H_
#define KOBREX_PLATFORM_CODE_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/max_path.h"

// --- Names (code page 932) -----------------------------------------------------

// True when `byte` leads a double-byte character of code page 932.
bool IsLeadByte(unsigned char byte);

// True when the file system reads the `length` bytes of the name `text` as
// characters that stand for those very bytes: on Windows, when they are code
// page 932 text that comes back as the same bytes (no byte that does not
// decode, no pair code page 932 leaves unassigned, none of two spellings of
// one character), so that the file made is the one named. On Linux a name
// that does not convert keeps its bytes: always true.
bool KeepsItsBytes(const char* text, size_t length);

// One component of a member's name (no separator in it) in UTF-8, into
// `utf8`, when it is code page 932 throughout; false, leaving it, when it
// is not (or the system lacks the conversion).
bool NameToUtf8(const char* name, size_t length, std::string* utf8);

// The name that one folder or file of a member has on the file system, in
// `native` (kNativeNameSize bytes): its code page 932 characters in UTF-8,
// or, for a name that is not code page 932 throughout, its bytes as they
// are (Linux; Windows refuses such names before anything is made).
constexpr size_t kNativeNameSize = 3 * kMaxPath;
const char* MemberNameOnDisk(const char* name, char* native);

// `text` (`length` bytes of code page 932) in UTF-8, character by
// character; a byte that is no code page 932 character stays as it is.
std::string CodePage932ToUtf8(const char* text, size_t length);

// The code point of the code page 932 character at `bytes` (`size` left),
// and how many bytes it takes; 0 when the bytes there do not decode.
size_t DecodeCodePage932(const uint8_t* bytes, size_t size, uint32_t* code);

// --- System paths (UTF-8) --------------------------------------------------------

// True when `byte` leads a double-byte character of a system path, for the
// searches over one: never on Windows (UTF-8, whose every ASCII byte stands
// for itself); on Linux as in a name, as it always was.
bool IsSystemLeadByte(unsigned char byte);

// The code point of the UTF-8 character at `bytes` (`size` left), and how
// many bytes it takes; 0 when the bytes there are no UTF-8 character in its
// shortest form.
size_t DecodeUtf8(const uint8_t* bytes, size_t size, uint32_t* code);

// A system path's length as the path limit (kMaxPath) that every path of
// the program keeps to measures it: on Windows each character's length in
// code page 932, or its UTF-16 units where code page 932 lacks it, so that
// the length of a join is the sum of its parts'; on Linux its bytes. Never
// less than its UTF-16 units, never less than a third of its UTF-8 bytes
// (kMaxPathBytes).
size_t PathLength(const char* path);

// A system path as the program's own bytes show it (the lines written to a
// file or a pipe): on Linux its bytes; on Windows in code page 932, like the
// texts beside it, '?' standing for what that code page lacks (only shown so:
// the file is named by the path itself).
std::string PathAsCodePage932(const char* path);

// `text` (UTF-8) with letters of either case alike where the file system
// takes them so (Windows: as its upper case); on Linux `text` itself.
std::string CaseFolded(const std::string& text);

// A system path below a folder as the file system compares paths: on
// Windows letters of either case alike and each part without the trailing
// full stops and blanks Windows drops ('/' or the system's separator
// between parts); on Linux the path itself.
std::string ComparablePath(const std::string& path);

// `code` (a Unicode code point) appended to `out` in UTF-8.
void AppendUtf8(uint32_t code, std::string* out);

// --- Between the two ---------------------------------------------------------------

// The member name for `name` (a relative path as the system spells it,
// backslashes between its parts) in code page 932: false when a character
// has no place in code page 932, or would not come back as itself (¥, which
// would turn into a backslash).
bool ArchiveName(const std::string& name, std::string* stored);

// True where the file system's names are bytes that can be stored as they
// are (Linux, kobrex-pack --raw-names); false on Windows, whose names are
// Unicode and always converted (ArchiveName).
extern const bool kSystemNamesAreBytes;

// True when a file name from the system holds a byte that kobrex would take
// as a folder separator (a backslash on Linux), so that it cannot be
// unpacked under the same name. `names_as_bytes`: the name's bytes are
// stored as they are (kobrex-pack --raw-names), so a 0x5C that ends a
// double-byte character is none; otherwise the name is UTF-8, where every
// 0x5C is a backslash. Windows keeps no backslash in a file name.
bool HoldsForeignSeparator(const std::string& name, bool names_as_bytes);

// --- Windows only: the system's Unicode ----------------------------------------------

// `text` (UTF-16) in UTF-8; `exact` (when given) false when it holds a
// half of a surrogate pair alone, which UTF-8 cannot spell (U+FFFD then
// stands for it).
std::string WideToUtf8(const wchar_t* text, bool* exact = nullptr);

// `text` (UTF-8) in UTF-16, for the system's wide services.
std::wstring Utf8ToWide(const std::string& text);

#endif  // KOBREX_PLATFORM_CODE_PAGE_H_
