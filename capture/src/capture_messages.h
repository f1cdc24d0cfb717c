// The texts a capture leaves for the user: how much of the track the file holds, why a capture
// ended early, and what a failed file operation was.
#pragma once

#include <cstdint>
#include <string>

#include "capture_engine.h"

namespace vandcap {

// What the file holds, as "00:16:00 of the track's 03:00:00 (1200 of 13500 blocks)".
std::string HeldText(uint64_t frames_held, uint64_t track_frames);
// The message for a capture that ended early (not for Cancel): what happened and how much of
// the track the file holds; empty for a capture that needs none.
std::string EarlyEndMessage(const CaptureOutcome& outcome);

}  // namespace vandcap
