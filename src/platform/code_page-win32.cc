// Code page 932 and UTF-8 on Windows: every conversion names its code page
// (932, or UTF-8), never the system's ANSI one, so that a name means the
// same characters whatever the system's locale is.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"

const bool kSystemNamesAreBytes = false;

namespace {

constexpr UINT kCodePage932 = 932;

// `length` bytes of `text` in code page `page` as UTF-16; false when a byte
// does not decode and `strict`.
bool ToWide(UINT page, const char* text, size_t length, bool strict, std::wstring* wide) {
  wide->clear();
  if (length == 0) return true;
  DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  int size = MultiByteToWideChar(page, flags, text, static_cast<int>(length), nullptr, 0);
  if (size <= 0) return false;
  wide->resize(static_cast<size_t>(size));
  MultiByteToWideChar(page, flags, text, static_cast<int>(length), &(*wide)[0], size);
  return true;
}

// `wide` in code page `page`; `exact` false when a character has no place
// in it ('?' then stands for it, never a look-alike).
std::string FromWide(UINT page, const std::wstring& wide, bool* exact) {
  *exact = true;
  if (wide.empty()) return std::string();
  BOOL used_default = FALSE;
  BOOL* used = page == CP_UTF8 ? nullptr : &used_default;
  DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = page == CP_UTF8 ? nullptr : "?";
  int size = WideCharToMultiByte(page, flags, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                 0, fallback, used);
  if (size <= 0) {
    *exact = false;
    return std::string();
  }
  std::string out(static_cast<size_t>(size), '\0');
  used_default = FALSE;
  WideCharToMultiByte(page, flags, wide.c_str(), static_cast<int>(wide.size()), &out[0], size,
                      fallback, used);
  *exact = used_default == FALSE;
  return out;
}

}  // namespace

namespace {

// A name's `length` bytes of code page 932 as UTF-16, when they come back as
// the same bytes: Windows's own table read both ways (its single bytes
// 0x80, 0xA0 and 0xFD-0xFF included), no pair it leaves unassigned (which
// would turn into its default character), none of two spellings of one
// character. The name then names one file, the same on every system.
bool NameToWide(const char* text, size_t length, std::wstring* wide) {
  if (!ToWide(kCodePage932, text, length, false, wide)) return false;
  bool exact = false;
  std::string back = FromWide(kCodePage932, *wide, &exact);
  return exact && back.size() == length && std::memcmp(back.data(), text, length) == 0;
}

}  // namespace

bool KeepsItsBytes(const char* text, size_t length) {
  std::wstring wide;
  return length == 0 || NameToWide(text, length, &wide);
}

bool NameToUtf8(const char* name, size_t length, std::string* utf8) {
  std::wstring wide;
  if (!NameToWide(name, length, &wide)) return false;
  bool exact = false;
  *utf8 = FromWide(CP_UTF8, wide, &exact);
  return true;
}

size_t DecodeCodePage932(const uint8_t* bytes, size_t size, uint32_t* code) {
  size_t length = IsLeadByte(bytes[0]) && size >= 2 ? 2 : 1;
  wchar_t wide[2];
  int got = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS,
                                reinterpret_cast<const char*>(bytes), static_cast<int>(length),
                                wide, 2);
  if (got != 1) return 0;
  *code = static_cast<uint32_t>(wide[0]);
  return length;
}

bool IsSystemLeadByte(unsigned char) { return false; }

size_t PathLength(const char* path) {
  std::wstring wide = Utf8ToWide(path);
  bool exact = false;
  std::string code_page_932 = FromWide(kCodePage932, wide, &exact);
  if (exact) return code_page_932.size();
  // Character by character, so that a path's length is the sum of its
  // parts' (the prefix and a member's name are measured apart): its length
  // in code page 932 where it has one, else its UTF-16 units, which are
  // what the system's limit counts. Never more than a third of its UTF-8
  // bytes, never less than its UTF-16 units.
  size_t length = 0;
  for (size_t k = 0; k < wide.size();) {
    size_t units = wide[k] >= 0xD800 && wide[k] <= 0xDBFF && k + 1 < wide.size() ? 2 : 1;
    std::string one = FromWide(kCodePage932, wide.substr(k, units), &exact);
    length += exact ? one.size() : units;
    k += units;
  }
  return length;
}

std::string PathAsCodePage932(const char* path) {
  bool exact = false;
  return FromWide(kCodePage932, Utf8ToWide(path), &exact);
}

std::string CaseFolded(const std::string& text) {
  std::wstring wide = Utf8ToWide(text);
  if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  bool exact = false;
  return FromWide(CP_UTF8, wide, &exact);
}

std::string ComparablePath(const std::string& path) {
  std::wstring wide = Utf8ToWide(CaseFolded(path));
  // Each part without the full stops and blanks Windows drops at its end.
  std::wstring kept;
  size_t part_start = 0;
  for (size_t k = 0; k <= wide.size(); ++k) {
    bool end = k == wide.size() || wide[k] == L'/' || wide[k] == L'\\';
    if (!end) continue;
    size_t part_end = k;
    while (part_end > part_start &&
           (wide[part_end - 1] == L'.' || wide[part_end - 1] == L' ')) {
      --part_end;
    }
    kept.append(wide, part_start, part_end - part_start);
    if (k < wide.size()) kept.push_back(wide[k]);
    part_start = k + 1;
  }
  bool exact = false;
  return FromWide(CP_UTF8, kept, &exact);
}

bool ArchiveName(const std::string& name, std::string* stored) {
  bool exact = false;
  std::wstring wide = Utf8ToWide(name);
  *stored = FromWide(kCodePage932, wide, &exact);
  // And back: ¥ would come back as a backslash, two spellings of one
  // character as one of them.
  std::wstring back;
  return exact && NameToWide(stored->data(), stored->size(), &back) && back == wide;
}

std::string WideToUtf8(const wchar_t* text, bool* exact) {
  bool converted = false;
  std::wstring wide(text);
  std::string utf8 = FromWide(CP_UTF8, wide, &converted);
  if (exact != nullptr) {
    // Strictly once more, to tell a lone surrogate apart.
    *exact = wide.empty() || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(),
                                                 static_cast<int>(wide.size()), nullptr, 0,
                                                 nullptr, nullptr) > 0;
  }
  return utf8;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring wide;
  ToWide(CP_UTF8, text.data(), text.size(), false, &wide);
  return wide;
}
