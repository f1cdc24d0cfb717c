#include "cdrom/analog_output.h"

#include <algorithm>
#include <array>

#include "realmode/clock.h"

namespace cdrom {

namespace {

int16_t Sample(std::span<const uint8_t, kRawSectorSize> sector, std::size_t frame, uint8_t channel) {
  const std::size_t at = frame * 4 + channel * 2;
  return static_cast<int16_t>(sector[at] | (sector[at + 1] << 8));
}

int16_t Output(std::span<const uint8_t, kRawSectorSize> sector, std::size_t frame, ChannelControl control) {
  if (control.input > 1) return 0;  // inputs 2 and 3 carry nothing from a stereo disc
  return static_cast<int16_t>(Sample(sector, frame, control.input) * control.volume / 255);
}

}  // namespace

void MixAnalogOutput(const OutputChannels& channels, std::span<const uint8_t, kRawSectorSize> sector,
                     std::span<int16_t, kSamplesPerSector> out) {
  for (std::size_t frame = 0; frame < kSamplesPerSector / 2; ++frame) {
    out[frame * 2] = Output(sector, frame, channels[0]);
    out[frame * 2 + 1] = Output(sector, frame, channels[1]);
  }
}

AnalogListener::AnalogListener(char letter) : letter_(letter), start_ms_(realmode::NowMilliseconds()) {}

void AnalogListener::Take(CdromSystem& cd, std::vector<int16_t>& out) {
  const int64_t elapsed = realmode::NowMilliseconds() - start_ms_;
  const uint64_t due_total = elapsed > 0 ? static_cast<uint64_t>(elapsed) * kSectorsPerSecond / 1000 : 0;
  if (due_total <= sectors_done_) return;
  const auto due = static_cast<uint32_t>(due_total - sectors_done_);

  const PlayMode mode = cd.PlayModeOf(letter_);
  const uint32_t position = cd.PlayPosition(letter_);
  const DriveState& drive = cd.drive(letter_);
  const bool playing = mode == PlayMode::kPlaying && drive.play.scan == 0 && drive.disc_ready();
  uint32_t played = 0;
  uint32_t from = position;
  if (playing) {
    // From where the play stood at the last look, or from the start of a play begun since. The
    // play's clock and ours are read a moment apart: a sector more than is due goes out whole
    // (the next Take owes one less); a jump further than that is a new place on the disc.
    from = last_position_ && *last_position_ <= position ? *last_position_ : 0;
    from = std::max(from, std::min(drive.play.start, position));
    const uint32_t slack = due + kSectorsPerSecond / 5;
    if (position - from > slack) from = position - std::min(due, position);
    played = position - from;
  }
  last_position_ = mode == PlayMode::kStopped ? std::nullopt : std::optional<uint32_t>(position);
  const uint32_t silent = played < due ? due - played : 0;
  sectors_done_ += silent + played;

  out.insert(out.end(), std::size_t{silent} * kSamplesPerSector, int16_t{0});
  std::array<uint8_t, kRawSectorSize> sector{};
  std::array<int16_t, kSamplesPerSector> mixed{};
  for (uint32_t s = from; s < from + played; ++s) {
    std::optional<Track> track = TrackAt(*drive.disc, s);
    if (track && !track->is_data() && drive.disc->ReadRaw(s, sector)) {
      MixAnalogOutput(drive.channels, sector, mixed);
    } else {
      mixed.fill(0);
    }
    out.insert(out.end(), mixed.begin(), mixed.end());
  }
}

}  // namespace cdrom
