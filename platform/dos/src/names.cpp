/*
 * Converts between text names and DOS's 11-character form: eight name characters and three
 * extension characters, upper-cased and padded with spaces. ParseComponent builds that form
 * through FillPart, and Display turns it back into text. VisibleName accepts a host name only when
 * it survives that round trip unchanged. Matches and HasWildcards work on the 11-character form,
 * where "?" matches any character.
 */
#include "names.h"

#include <algorithm>

#include "hostfiles/ascii_case.h"

namespace dos::names {

namespace {

// Only printable ASCII above the space is allowed, minus the refused punctuation.
bool AllowedCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  constexpr std::string_view kRefused = "\"*+,./:;<=>?[\\]|";
  return kRefused.find(c) == std::string_view::npos;
}

// Fills one part (name or extension) of the 11-character form; false for a refused character.
bool FillPart(std::string_view part, std::size_t width, bool allow_wildcards, std::string& out, bool& truncated) {
  std::string filled;
  for (char c : part) {
    if (c == '*' && allow_wildcards) {
      // The rest of the part is "?"; DOS ignores what follows the star.
      filled.resize(std::max(filled.size(), width), '?');
      break;
    }
    if (c == '?' && allow_wildcards) {
      filled += '?';
    } else if (AllowedCharacter(c)) {
      filled += hostfiles::ascii::Upper(c);
    } else {
      return false;
    }
  }
  // An overlong part is cut and flagged rather than refused: "LONGFILENAME" becomes "LONGFILE".
  if (filled.size() > width) {
    truncated = true;
    filled.resize(width);
  }
  filled.resize(width, ' ');
  out += filled;
  return true;
}

std::string TrimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::optional<std::string> ParseComponent(std::string_view text, bool allow_wildcards, bool* truncated) {
  const std::size_t dot = text.find('.');
  const std::string_view name = text.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  // An empty name or a second dot is refused, so ".", ".." and "A.B.C" all give nullopt.
  if (name.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
  std::string fcb;
  bool cut = false;
  if (!FillPart(name, 8, allow_wildcards, fcb, cut) || !FillPart(ext, 3, allow_wildcards, fcb, cut))
    return std::nullopt;
  if (truncated != nullptr) *truncated = cut;
  return fcb;
}

// "README  TXT" shows as "README.TXT", and "NAME       " shows as "NAME".
std::string Display(std::string_view fcb) {
  std::string name = TrimRight(fcb.substr(0, 8));
  std::string ext = TrimRight(fcb.substr(8, 3));
  return ext.empty() ? name : name + "." + ext;
}

std::string DotForm(bool dot_dot) { return dot_dot ? "..         " : ".          "; }

std::optional<std::string> VisibleName(std::string_view host_name) {
  bool truncated = false;
  auto fcb = ParseComponent(host_name, false, &truncated);
  if (!fcb || truncated) return std::nullopt;
  std::string name = Display(*fcb);
  if (name != hostfiles::ascii::ToUpper(host_name)) return std::nullopt;  // e.g. "NAME." with a trailing dot
  return name;
}

bool Matches(std::string_view pattern, std::string_view fcb) {
  if (pattern.size() != 11 || fcb.size() != 11) return false;
  for (std::size_t i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != fcb[i]) return false;
  }
  return true;
}

bool HasWildcards(std::string_view fcb) { return fcb.find('?') != std::string_view::npos; }

bool IsDeviceName(std::string_view fcb) {
  static constexpr std::string_view kDevices[] = {"NUL",  "CON",  "AUX",  "PRN",  "COM1", "COM2",
                                                  "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // Only the name part is compared, so "CON     TXT" still counts as a device.
  std::string_view name = fcb.substr(0, 8);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::ranges::find(kDevices, name) != std::end(kDevices);
}

}  // namespace dos::names
