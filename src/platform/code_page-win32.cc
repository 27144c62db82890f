// Code page 932 on Windows, whose ANSI services read the names: the ANSI
// code page decides which bytes lead a double-byte character, and a name's
// bytes are what the file system is given.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"

bool IsLeadByte(unsigned char value) { return IsDBCSLeadByte(value) != 0; }

bool KeepsItsBytes(const char* text, size_t length) {
  if (length == 0) return true;
  if (length >= kMaxPath) return false;
  // As the ANSI services read it, and back as the folder listings give it:
  // a name that comes back as other bytes named another file.
  wchar_t wide[kMaxPath];
  int wide_length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, kMaxPath);
  if (wide_length <= 0) return false;
  char back[2 * kMaxPath];
  int back_length =
      WideCharToMultiByte(CP_ACP, 0, wide, wide_length, back, sizeof back, nullptr, nullptr);
  return back_length == static_cast<int>(length) && std::memcmp(back, text, length) == 0;
}

const char* MemberNameOnDisk(const char* name, char* native) {
  lstrcpynA(native, name, static_cast<int>(kNativeNameSize));
  return native;
}

namespace {

std::string WideToUtf8(const wchar_t* text, int length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
  return out;
}

}  // namespace

bool NameToUtf8(const char* name, size_t length, std::string* utf8) {
  if (length == 0) {
    utf8->clear();
    return true;
  }
  int size = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, name, static_cast<int>(length),
                                 nullptr, 0);
  if (size <= 0) return false;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, name, static_cast<int>(length), &wide[0], size);
  *utf8 = WideToUtf8(wide.c_str(), size);
  return true;
}

std::string CodePage932ToUtf8(const char* text, size_t length) {
  std::string out;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  for (size_t k = 0; k < length;) {
    uint32_t code = 0;
    size_t taken = bytes[k] < 0x80 ? 0 : DecodeCodePage932(bytes + k, length - k, &code);
    if (taken == 0) {
      out.push_back(text[k]);
      ++k;
      continue;
    }
    wchar_t unit = static_cast<wchar_t>(code);
    out += WideToUtf8(&unit, 1);
    k += taken;
  }
  return out;
}

std::string SystemPathToUtf8(const char* path) {
  std::wstring wide = ToUnicode(path);
  return WideToUtf8(wide.c_str(), static_cast<int>(wide.size()));
}

bool ArchiveName(const std::string& name, std::string* stored) {
  *stored = name;
  return true;
}

// Names listed as Unicode and converted exactly hold no backslash of their
// own: Windows keeps none in a name.
bool HoldsForeignSeparator(const std::string&, bool) { return false; }

size_t DecodeCodePage932(const uint8_t* bytes, size_t size, uint32_t* code) {
  size_t length = IsDBCSLeadByteEx(932, bytes[0]) && size >= 2 ? 2 : 1;
  wchar_t wide[2];
  int got = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                                static_cast<int>(length), wide, 2);
  if (got != 1) return 0;
  *code = static_cast<uint32_t>(wide[0]);
  return length;
}

size_t DecodeTypedPath(const uint8_t* bytes, size_t size, uint32_t* code) {
  return DecodeCodePage932(bytes, size, code);
}

bool ToCodePage(const wchar_t* text, std::string* converted) {
  BOOL used_default = FALSE;
  int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, "?",
                                 &used_default);
  if (size <= 0) return false;
  std::string out(static_cast<size_t>(size), '\0');
  used_default = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, &out[0], size, "?", &used_default);
  out.resize(static_cast<size_t>(size) - 1);
  *converted = out;
  return used_default == FALSE;
}

char* ToCodePage(const wchar_t* text, bool* exact) {
  std::string converted;
  *exact = ToCodePage(text, &converted);
  char* copy = static_cast<char*>(std::malloc(converted.size() + 1));
  if (copy != nullptr) std::memcpy(copy, converted.c_str(), converted.size() + 1);
  return copy;
}

std::wstring ToUnicode(const std::string& text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], size);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}
