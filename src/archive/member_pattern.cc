#include "archive/member_pattern.h"

#include <cstdint>
#include <vector>

#include "platform/code_page.h"

namespace {

// `text` as the code points it is matched by; backslashes made slashes.
std::vector<uint32_t> Characters(const std::string& text) {
  std::string folded = CaseFolded(text);
  std::vector<uint32_t> out;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(folded.data());
  for (size_t at = 0; at < folded.size();) {
    uint32_t code = 0;
    size_t length = DecodeUtf8(bytes + at, folded.size() - at, &code);
    if (length == 0) {
      // A byte of no UTF-8 character: itself, apart from every character.
      code = 0x80000000u | bytes[at];
      length = 1;
    }
    out.push_back(code == '\\' ? '/' : code);
    at += length;
  }
  return out;
}

// Matches the set that starts at pattern[*at] (just after its '[') against
// `c`, moving *at past its ']'. False, leaving *at, when the set has no ']'
// (the '[' then stands for itself).
bool MatchSet(const std::vector<uint32_t>& pattern, size_t* at, uint32_t c, bool* matched) {
  size_t k = *at;
  bool negated = k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^');
  if (negated) ++k;
  bool found = false;
  bool first = true;
  for (; k < pattern.size(); first = false) {
    uint32_t low = pattern[k];
    if (low == ']' && !first) {
      *at = k + 1;
      *matched = found != negated;
      return true;
    }
    uint32_t high = low;
    if (k + 2 < pattern.size() && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
      high = pattern[k + 2];
      k += 3;
    } else {
      k += 1;
    }
    if (low <= c && c <= high) found = true;
  }
  return false;
}

}  // namespace

bool HasWildcard(const std::string& pattern) {
  return pattern.find_first_of("*?[") != std::string::npos;
}

bool MatchesPattern(const std::string& pattern_text, const std::string& path_text) {
  std::vector<uint32_t> pattern = Characters(pattern_text);
  std::vector<uint32_t> path = Characters(path_text);
  // The classic walk with one point to come back to: the last '*' seen and
  // where in the path it was tried last. A later '*' supersedes it, so the
  // work stays within pattern length times path length.
  size_t p = 0;
  size_t s = 0;
  size_t star = SIZE_MAX;
  size_t star_s = 0;
  while (s < path.size()) {
    if (p < pattern.size()) {
      uint32_t c = pattern[p];
      if (c == '*') {
        star = ++p;
        star_s = s;
        continue;
      }
      if (c == '?') {
        ++p;
        ++s;
        continue;
      }
      if (c == '[') {
        size_t after = p + 1;
        bool matched = false;
        if (MatchSet(pattern, &after, path[s], &matched)) {
          if (matched) {
            p = after;
            ++s;
            continue;
          }
        } else if (path[s] == '[') {
          ++p;
          ++s;
          continue;
        }
      } else if (c == path[s]) {
        ++p;
        ++s;
        continue;
      }
    }
    if (star == SIZE_MAX) return false;
    p = star;
    s = ++star_s;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
