// Case folding as DOS and Windows do it for names (file names, profile sections and keys, window
// classes, drive letters): only the letters a to z change, whatever the host's locale says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hostfiles::ascii {

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace hostfiles::ascii
