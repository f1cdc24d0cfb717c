#include "capture_units.h"

#include <limits>

#include "common/text_utils.h"

namespace vandcap {

std::string MsfText(const common::MsfTime& time) {
  return common::ZeroPadNumber(time.minute, 2) + ":" + common::ZeroPadNumber(time.second, 2) + ":" +
         common::ZeroPadNumber(time.frame, 2);
}

int32_t DrvTrackLastLba(uint8_t track) {
  common::DiskInfoRecord disk;
  if (!common::DrvGetAudioDiskInfo(disk)) return 0;
  if (track < disk.lowest_track || track > disk.highest_track) return 0;
  const int next = track + 1;
  if (next > disk.highest_track) return common::MsfToLba(disk.lead_out) - 1;
  common::TrackInfoRecord info;
  if (!common::DrvGetAudioTrackInfo(static_cast<uint8_t>(next), info)) return 0;
  return common::MsfToLba(info.start) - 1;
}

uint32_t SwapLong(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

uint16_t SwapWord(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

std::string HexText(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int k = 7; k >= 0; --k, value >>= 4) text[static_cast<std::size_t>(k)] = kDigits[value & 0xF];
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The platform's text-to-integer conversion: nullopt-like false for any text that is not a
// whole number in 32 bits. Hexadecimal takes up to eight digits as a 32-bit pattern, so
// "$FFFFFFFF" is -1; decimal must lie in the signed 32-bit range.
bool ParseInteger(std::string_view text, int32_t& result) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return false;

  const int64_t limit = hex ? int64_t{0xFFFFFFFF} : int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
  int64_t magnitude = 0;
  for (char c : text) {
    int digit = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  result = static_cast<int32_t>(bits);
  return true;
}

}  // namespace

int32_t TextToIntTrim(std::string_view text) {
  int32_t value = 0;
  return ParseInteger(common::TrimSpaces(text), value) ? value : 0;
}

std::string ThousandsText(int32_t value) {
  // The digits are grouped apart from the sign, so a negative value never gets "-,".
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -int64_t{value} : int64_t{value});
  for (std::size_t pos = digits.size(); pos > 3; pos -= 3) digits.insert(pos - 3, ",");
  return negative ? "-" + digits : digits;
}

}  // namespace vandcap
