// Small text and file helpers shared by the Windows programs: zero-terminated copies of program
// text for Windows calls, number texts, upper-casing and blank trimming, and a file-exists test
// and a file deletion that never raise errors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The ring of zero-terminated copies: four slots, each large enough for any program text
// (255 characters and the zero), so no path or command line is ever cut.
inline constexpr int kRingSlots = 4;
inline constexpr std::size_t kRingSlotSize = 256;
extern std::array<std::array<char, kRingSlotSize>, kRingSlots> TextRing;
extern uint16_t RingIndex;    // 0 at start, then 1 to 4: the slot used last
void ResetTextRingGlobals();  // the ring empty and RingIndex 0, as at the program's load

// A zero-terminated copy of the text in the next slot; valid until four further calls. Program
// text holds at most 255 characters; anything beyond that is not part of the text.
const char* StrToPCharRing(std::string_view text);
void StrRingReset();

std::string IntToText(int32_t value);
std::string UpperText(std::string_view text);
std::string ZeroPadNumber(uint8_t value, uint8_t width);
bool FileIsPresent(std::string_view name);
void DeleteNamedFile(std::string_view name);
std::string TrimSpaces(std::string_view text);

}  // namespace common
