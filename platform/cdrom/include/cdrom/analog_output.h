// The drive's analog audio output, its line-out and headphone socket: the audio it plays, as
// 16-bit stereo at 44100 Hz. Output channel 0 is the socket's left side and 1 its right; each
// takes the input channel its audio channel control names (0 the disc's left, 1 its right; 2 and
// 3 carry nothing from a stereo disc) at its volume, from 0 (silent) to 255 (as recorded), in
// linear steps. Output channels 2 and 3 lead nowhere on these drives. While the drive is stopped,
// paused or scanning, or plays no readable audio sector, the output is silent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc.h"

namespace cdrom {

inline constexpr uint32_t kOutputRate = 44100;
inline constexpr std::size_t kSamplesPerSector = kRawSectorSize / 2;  // 588 frames of left and right

// One sector of disc audio as the output carries it.
void MixAnalogOutput(const OutputChannels& channels, std::span<const uint8_t, kRawSectorSize> sector,
                     std::span<int16_t, kSamplesPerSector> out);

// Listens to one drive's output from the moment it is made. Each Take gives what the drive put
// out since the previous one: a whole sector for each 1/75 s that went by (by
// realmode::NowMilliseconds), silence where nothing played, the sectors played up to the drive's
// play position where it plays, with its channel settings at the time of the Take.
class AnalogListener {
 public:
  explicit AnalogListener(char letter);
  // Appends the samples to `out`; `cd` holds the drive's state as it stands now.
  void Take(CdromSystem& cd, std::vector<int16_t>& out);

 private:
  char letter_;
  int64_t start_ms_;
  uint64_t sectors_done_ = 0;
  std::optional<uint32_t> last_position_;  // where the play stood at the last Take, while it plays or pauses
};

}  // namespace cdrom
