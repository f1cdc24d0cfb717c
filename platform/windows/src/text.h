// Small text helpers shared by the profile and shell stand-ins: ASCII case folding as Windows
// does it for profile names and DOS paths, blank trimming, and copying into a caller's buffer.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "hostfiles/ascii_case.h"

namespace win::text {

using hostfiles::ascii::EqualNoCase;
using hostfiles::ascii::ToUpper;
using hostfiles::ascii::Upper;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Copies as much of `s` as fits into a buffer of `size` bytes, with its terminating zero, and
// returns the number of characters copied (without the zero). A null or empty buffer gets nothing.
inline int CopyCut(std::string_view s, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = std::min(s.size(), static_cast<size_t>(size) - 1);
  s.copy(buffer, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

inline std::string_view OrEmpty(const char* s) { return s == nullptr ? std::string_view{} : std::string_view{s}; }

}  // namespace win::text
