// Code page 932 on Linux, through the C library's CP932 conversion; the file
// system's names are UTF-8, and the paths typed on the command line are the
// user's own, UTF-8 already, used as they are.
#include <iconv.h>

#include <cstring>

#include "platform/code_page.h"

const bool kSystemNamesAreBytes = true;

namespace {

// A conversion holds its state between calls, so each thread has its own
// (the library may be called from several at once), opened on first use
// and closed when the thread ends.
struct ThreadConverter {
  iconv_t converter;
  ThreadConverter(const char* to, const char* from) : converter(iconv_open(to, from)) {}
  ~ThreadConverter() {
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  }
  ThreadConverter(const ThreadConverter&) = delete;
  ThreadConverter& operator=(const ThreadConverter&) = delete;
};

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

}  // namespace

bool KeepsItsBytes(const char*, size_t) { return true; }

bool NameToUtf8(const char* name, size_t length, std::string* utf8) {
  thread_local ThreadConverter thread_converter("UTF-8", "CP932");
  iconv_t converter = thread_converter.converter;
  if (!Opened(converter)) return false;
  return Convert(converter, std::string(name, length), utf8);
}

size_t DecodeCodePage932(const uint8_t* bytes, size_t size, uint32_t* code) {
  thread_local ThreadConverter thread_converter("UTF-32LE", "CP932");
  iconv_t converter = thread_converter.converter;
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

bool IsSystemLeadByte(unsigned char byte) { return IsLeadByte(byte); }

size_t PathLength(const char* path) { return std::strlen(path); }

std::string PathAsCodePage932(const char* path) { return path; }

std::string CaseFolded(const std::string& text) { return text; }

std::string ComparablePath(const std::string& path) { return path; }

bool ArchiveName(const std::string& name, std::string* stored) {
  thread_local ThreadConverter to_thread("CP932", "UTF-8");
  thread_local ThreadConverter from_thread("UTF-8", "CP932");
  iconv_t to_code_page = to_thread.converter;
  iconv_t from_code_page = from_thread.converter;
  if (!Opened(to_code_page) || !Opened(from_code_page)) return false;
  std::string back;
  return Convert(to_code_page, name, stored) && Convert(from_code_page, *stored, &back) &&
         back == name;
}
