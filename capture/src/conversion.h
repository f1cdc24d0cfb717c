// A chunk of CD audio converted to the capture's rate, channels and sample width, in place.
#pragma once

#include <cstdint>

#include "capture_engine.h"

namespace vandcap {

// Frames converted together: a multiple of what the rate conversion takes in (four frames at
// 11025 Hz), so that every frame is treated as in a capture of whole sectors.
inline constexpr uint32_t kConversionGroup = 4;

// Rate, channels, width, in that order, each only when it applies.
void ConvertChunk(uint8_t* audio, uint16_t& count, const CaptureRequest& request);
bool NeedsConversion(const CaptureRequest& request);

}  // namespace vandcap
