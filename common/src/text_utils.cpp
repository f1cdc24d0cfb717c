/*
 * Provides small text and file helpers. A ring of fixed slots turns strings into NUL-terminated
 * text that stays valid until its slot comes round again. The rest format numbers and case, trim
 * blanks, and test for or delete files through DOS calls.
 */
#include "common/text_utils.h"

#include <algorithm>
#include <cstring>

#include "dos/dos.h"

namespace common {

std::array<std::array<char, kRingSlotSize>, kRingSlots> TextRing{};
uint16_t RingIndex = 0;

void ResetTextRingGlobals() {
  TextRing = {};
  RingIndex = 0;
}

// RingIndex runs 1 to kRingSlots and names the slot last used, 0 after a reset. Text longer than a
// slot less its NUL is cut to fit.
const char* StrToPCharRing(std::string_view text) {
  RingIndex = static_cast<uint16_t>(RingIndex + 1);
  if (RingIndex > kRingSlots) RingIndex = 1;
  auto& slot = TextRing[RingIndex - 1];
  std::size_t n = std::min(text.size(), kRingSlotSize - 1);
  std::memcpy(slot.data(), text.data(), n);
  slot[n] = '\0';
  return slot.data();
}

void StrRingReset() { RingIndex = 0; }

std::string IntToText(int32_t value) { return std::to_string(value); }

std::string UpperText(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string ZeroPadNumber(uint8_t value, uint8_t width) {
  std::string s = IntToText(value);
  while (s.size() < width) s.insert(s.begin(), '0');
  // Numbers wider than width keep their leading digits, so 123 at width 2 gives "12".
  return s.substr(0, width);
}

bool FileIsPresent(std::string_view name) {
  dos::SearchRecord record;
  // The record is closed whether or not FindFirst found a match.
  bool found = dos::FindFirst(name, 0x3F, record) == dos::kErrorNone;
  dos::FindClose(record);
  return found;
}

void DeleteNamedFile(std::string_view name) { (void)dos::DeleteFile(name); }

std::string TrimSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace common
