// Code page 932 on Linux: the file system's names are UTF-8, so a member's
// names become UTF-8 (through the C library's CP932 conversion) where they
// become file names, here and nowhere else; the paths typed on the command
// line are the user's own and UTF-8 already.
#include <iconv.h>

#include <cstring>

#include "platform/code_page.h"

namespace {

iconv_t Converter(const char* to, const char* from) { return iconv_open(to, from); }

bool Opened(iconv_t converter) { return converter != reinterpret_cast<iconv_t>(-1); }

// `text` converted by `converter`; false when a character does not convert.
bool Convert(iconv_t converter, const std::string& text, std::string* converted) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* at = &out[0];
  size_t out_left = out.size();
  if (iconv(converter, &in, &in_left, &at, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
    return false;
  }
  out.resize(out.size() - out_left);
  *converted = out;
  return true;
}

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool KeepsItsBytes(const char*, size_t) { return true; }

bool NameToUtf8(const char* name, size_t length, std::string* utf8) {
  static iconv_t converter = Converter("UTF-8", "CP932");
  if (!Opened(converter)) return false;
  return Convert(converter, std::string(name, length), utf8);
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
    AppendUtf8(code, &out);
    k += taken;
  }
  return out;
}

std::string SystemPathToUtf8(const char* path) { return path; }

// A component holds at most kMaxPath - 1 bytes, and a code page 932
// character (one or two bytes) becomes at most three bytes of UTF-8: the
// result always fits. A name that is not valid code page 932 throughout
// keeps its bytes as they are, so that no member is lost; so does every
// name when the C library lacks the conversion.
const char* MemberNameOnDisk(const char* name, char* native) {
  size_t length = std::strlen(name);
  bool plain = true;  // ASCII is the same in both
  for (size_t k = 0; k < length && plain; ++k) plain = static_cast<unsigned char>(name[k]) < 0x80;
  std::string utf8;
  if (!plain && length < kMaxPath && NameToUtf8(name, length, &utf8) &&
      utf8.size() < kNativeNameSize) {
    std::memcpy(native, utf8.c_str(), utf8.size() + 1);
    return native;
  }
  std::memcpy(native, name, length + 1);
  return native;
}

bool ArchiveName(const std::string& name, std::string* stored) {
  static iconv_t to_code_page = Converter("CP932", "UTF-8");
  static iconv_t from_code_page = Converter("UTF-8", "CP932");
  if (!Opened(to_code_page) || !Opened(from_code_page)) return false;
  std::string back;
  return Convert(to_code_page, name, stored) && Convert(from_code_page, *stored, &back) &&
         back == name;
}

bool HoldsForeignSeparator(const std::string& name, bool names_as_bytes) {
  for (size_t k = 0; k < name.size(); ++k) {
    unsigned char byte = static_cast<unsigned char>(name[k]);
    // Stored as its bytes, a 0x5C that ends a double-byte character is none.
    if (names_as_bytes && IsLeadByte(byte) && k + 1 < name.size()) {
      unsigned char trail = static_cast<unsigned char>(name[k + 1]);
      if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)) {
        ++k;
        continue;
      }
    }
    if (byte == '\\') return true;
  }
  return false;
}

size_t DecodeCodePage932(const uint8_t* bytes, size_t size, uint32_t* code) {
  static iconv_t converter = Converter("UTF-32LE", "CP932");
  if (!Opened(converter)) return 0;
  for (size_t length = 1; length <= 2 && length <= size; ++length) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t in_left = length;
    uint8_t out[8];
    char* out_at = reinterpret_cast<char*>(out);
    size_t out_left = sizeof out;
    size_t done = iconv(converter, &in, &in_left, &out_at, &out_left);
    if (done != static_cast<size_t>(-1) && in_left == 0 && out_left == 4) {
      *code = out[0] | uint32_t{out[1]} << 8 | uint32_t{out[2]} << 16 | uint32_t{out[3]} << 24;
      return length;
    }
  }
  return 0;
}

// A UTF-8 character in its shortest form.
size_t DecodeTypedPath(const uint8_t* bytes, size_t size, uint32_t* code) {
  uint8_t lead = bytes[0];
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > size) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (bytes[k] & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}
