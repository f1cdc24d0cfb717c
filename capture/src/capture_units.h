// VANDCAP's own additions to the shared units: a disc-time text, the last sector of a track as
// the driver reports it, byte-order swaps for the SCSI command block and the frames of some
// drives, and number and text conversions for the capture window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/toc.h"

namespace vandcap {

// "mm:ss:ff" of a disc time (each part two digits).
std::string MsfText(const common::MsfTime& time);

// The last sector of the track on the current drive, included in a capture: the sector before
// the next track's start, or before the lead-out for the last track. 0 when the driver refuses
// a request or the track is not on the disc.
int32_t DrvTrackLastLba(uint8_t track);

uint32_t SwapLong(uint32_t value);
uint16_t SwapWord(uint16_t value);

// Eight upper-case hexadecimal digits, leading zeros kept.
std::string HexText(uint32_t value);

// The number in the text after leading and trailing blanks are removed: an optional sign, then
// decimal digits or "$" and hexadecimal digits. Anything else, or a number that does not fit in
// 32 bits, gives 0.
int32_t TextToIntTrim(std::string_view text);

// Decimal text with "," between groups of three digits (1234567 gives 1,234,567).
std::string ThousandsText(int32_t value);

}  // namespace vandcap
