// What code page 932 and UTF-8 are on every system; code_page-posix.cc and
// code_page-win32.cc hold how each system converts.
#include "platform/code_page.h"

#include <cstring>

// Writes `code` as UTF-8 in one to four bytes, chosen by its size; for example 0x3042 gives E3 81
// 82.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | code >> 18));
    out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A code page 932 byte that begins a two-byte character: 0x81-0x9F or 0xE0-0xFC.
bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Fills `native`, which needs kNativeNameSize bytes, and always returns it: a non-ASCII name as
// UTF-8 when it converts and fits with its terminator, otherwise the name's own bytes.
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
  // The name's own bytes are cut to fit, leaving room for the terminator.
  if (length >= kNativeNameSize) length = kNativeNameSize - 1;
  std::memcpy(native, name, length);
  native[length] = '\0';
  return native;
}

std::string CodePage932ToUtf8(const char* text, size_t length) {
  std::string out;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  for (size_t k = 0; k < length;) {
    uint32_t code = 0;
    // A byte that does not decode is copied as it is, and the scan moves on by one byte.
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

// Returns how many bytes form one character and stores its value in `code`, or returns 0 for a bad
// lead byte, a short input or a bad continuation byte.
size_t DecodeUtf8(const uint8_t* bytes, size_t size, uint32_t* code) {
  uint8_t lead = bytes[0];
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > size) return 0;
  // The lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07 for
  // four.
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (bytes[k] & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and values above
  // 0x10FFFF.
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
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
