// Numbers as people read them in the programs' own messages.
#ifndef KOBREX_COMMON_NUMBERS_H_
#define KOBREX_COMMON_NUMBERS_H_

#include <cstdint>
#include <string>

// `value` with a comma between each three digits: "76,610,066".
inline std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

#endif  // KOBREX_COMMON_NUMBERS_H_
