// Code page 932, the code page of the names archives hold, as each system
// takes it: which bytes lead a double-byte character, what a member's name
// is called on the file system, and the conversions kobrex-pack and
// kobrex-list need.
#ifndef KOBREX_PLATFORM_CODE_PAGE_H_
#define KOBREX_PLATFORM_CODE_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/max_path.h"

// True when `byte` leads a double-byte character of the multibyte code page
// (on Windows the system's ANSI code page, which its file services read
// names in; on Linux code page 932).
bool IsLeadByte(unsigned char byte);

// True when the file system reads the `length` bytes of the name `text` as
// characters that stand for those very bytes. On Windows the ANSI services
// convert a name to Unicode: a pair that code page 932 leaves unassigned
// becomes its default character, the same for every such pair, and a lead
// byte without its second byte is dropped or swallows the byte after it, so
// such a name reaches another file than the one it names. On Linux a name
// that does not convert keeps its bytes: always true.
bool KeepsItsBytes(const char* text, size_t length);

// The name that one folder or file of a member (a component of its name,
// no separator in it) has in the file system, in `native`, which holds
// kNativeNameSize bytes: on Linux its code page 932 characters in UTF-8 (its
// bytes as they are when it is not code page 932 throughout), on Windows its
// bytes.
constexpr size_t kNativeNameSize = 3 * kMaxPath;
const char* MemberNameOnDisk(const char* name, char* native);

// The member name for `name` (a relative path as the system spells it,
// backslashes between its parts) in code page 932, the code page of
// member names. Linux: converted from UTF-8; false when a character has no
// place in code page 932, or would not come back as itself (¥, which would
// turn into a backslash). Windows: names are read as Unicode and converted
// exactly when a folder is listed, so they are taken as they are.
bool ArchiveName(const std::string& name, std::string* stored);

// True when a file name from the system holds a byte that kobrex would take
// as a folder separator (a backslash on Linux), so that it cannot be
// unpacked under the same name. `names_as_bytes`: the name's bytes are
// stored as they are (kobrex-pack --raw-names), so a 0x5C that ends a
// double-byte character is none; otherwise the name is UTF-8 on Linux, where
// every 0x5C is a backslash.
bool HoldsForeignSeparator(const std::string& name, bool names_as_bytes);

// `text` (`length` bytes of code page 932) in UTF-8, character by
// character; a byte that is no code page 932 character stays as it is.
std::string CodePage932ToUtf8(const char* text, size_t length);

// One component of a member's name in UTF-8 when it is code page 932
// throughout, into `utf8`; false, leaving it, when it is not (or the
// system lacks the conversion).
bool NameToUtf8(const char* name, size_t length, std::string* utf8);

// A path as the system spells it (the command line, a folder's files), in
// UTF-8: on Linux its bytes; on Windows converted from the ANSI code page.
std::string SystemPathToUtf8(const char* path);

// The code point of the code page 932 character at `bytes` (`size` left),
// and how many bytes it takes; 0 when the bytes there do not decode.
size_t DecodeCodePage932(const uint8_t* bytes, size_t size, uint32_t* code);

// The same for a path as the user typed it: UTF-8 on Linux, code page 932
// on Windows.
size_t DecodeTypedPath(const uint8_t* bytes, size_t size, uint32_t* code);

// --- Windows only: text the system gives as Unicode -----------------------------

// `text` in the ANSI code page (932 on the Windows these archives come
// from), in a new buffer (free it with std::free), or null when there is no
// memory. No best-fit look-alike is ever put in: a character the code page
// lacks becomes '?', and `exact` is set false.
char* ToCodePage(const wchar_t* text, bool* exact);

// The same into a string; false when a character did not convert.
bool ToCodePage(const wchar_t* text, std::string* converted);

// `text`, in the ANSI code page, as Unicode.
std::wstring ToUnicode(const std::string& text);

#endif  // KOBREX_PLATFORM_CODE_PAGE_H_
