// Placing a re-read against the audio written before it: the drive may land a re-read off from
// where it was asked, and only the frames every possible landing gives alike are certain.
#pragma once

#include <cstdint>
#include <optional>

#include "capture_engine.h"

namespace vandcap {

// The furthest a re-read may land from where it was asked, in frames either way: one frame short
// of the back-up, so that every re-read still shares a frame with the audio written before it.
inline constexpr auto kMaxReReadShift = static_cast<int32_t>(kBackUpSectors * kFramesPerSector - 1);

// Where a re-read lies against the audio written before it. The re-read's frames 0 to
// reread_frames - 1 were asked for so that its first `nominal_overlap` frames repeat the last
// frames of `history` (history_frames of them, the newest last). A placement `shift` (the re-read
// landed that many frames later than asked, up to kMaxReReadShift either way) fits when the
// re-read agrees with the history wherever both have frames. Of the fitting shifts that compare
// at least a sector, the one nearest 0 is chosen (0 itself when it fits; of two equally near,
// the earlier one, which compares more); none: no placement. `agreed` is how many of the
// re-read's new frames, from frame nominal_overlap - shift on, every fitting shift gives alike,
// also those that compare less than a sector or nothing: where the audio repeats (silence, a
// steady tone, a loop) several shifts fit, and only the frames on which they all agree are
// certain.
struct Placement {
  int32_t shift = 0;
  uint32_t agreed = 0;
};
std::optional<Placement> ResyncOverlap(const uint8_t* history, uint32_t history_frames, const uint8_t* reread,
                                       uint32_t reread_frames, uint32_t nominal_overlap);

}  // namespace vandcap
