// Discs as the drives see them: a table of contents and sectors that can be read cooked
// (2048 bytes of user data) or raw (2352 bytes). Discs held in memory are built with
// DiscBuilder; discs read from images implement the same interface.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cdrom {

inline constexpr std::size_t kCookedSectorSize = 2048;
inline constexpr std::size_t kRawSectorSize = 2352;
inline constexpr uint32_t kSectorsPerSecond = 75;
inline constexpr uint32_t kSectorsPerMinute = 75 * 60;
inline constexpr uint32_t kLeadInSectors = 150;  // the program area starts at 00:02:00

// Track control bytes (the Q-channel control bits in the high nibble).
inline constexpr uint8_t kControlAudio = 0x00;
inline constexpr uint8_t kControlData = 0x40;

// A Red Book disc time. Sector numbers are HSG: sector 0 is 00:02:00.
struct Msf {
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t frame = 0;

  // Time of an HSG sector (adds the 150 frames) and of a plain frame count (adds nothing). An
  // MSF time's frames are sectors, 75 a second; the 588 stereo frames of a sector are not meant.
  static constexpr Msf FromSector(uint32_t sector) { return FromFrames(sector + kLeadInSectors); }
  static constexpr Msf FromFrames(uint32_t frames) {
    return Msf{static_cast<uint8_t>(frames / kSectorsPerMinute), static_cast<uint8_t>(frames / kSectorsPerSecond % 60),
               static_cast<uint8_t>(frames % kSectorsPerSecond)};
  }
  // The dword of the device requests: frame in byte 0, second in byte 1, minute in byte 2, 0.
  static constexpr Msf FromRedBook(uint32_t dword) {
    return Msf{static_cast<uint8_t>(dword >> 16), static_cast<uint8_t>(dword >> 8), static_cast<uint8_t>(dword)};
  }
  constexpr uint32_t Frames() const { return minute * kSectorsPerMinute + second * kSectorsPerSecond + frame; }
  // Sector of the time; a time inside the lead-in gives a negative number.
  constexpr int32_t Sector() const { return static_cast<int32_t>(Frames()) - static_cast<int32_t>(kLeadInSectors); }
  constexpr uint32_t RedBook() const { return (uint32_t{minute} << 16) | (uint32_t{second} << 8) | frame; }
  friend constexpr bool operator==(Msf, Msf) = default;
};
std::ostream& operator<<(std::ostream& os, Msf t);  // "01:02:03"

struct Track {
  uint8_t number = 1;
  uint32_t start = 0;  // HSG sector
  uint8_t control = kControlAudio;
  bool is_data() const { return (control & kControlData) != 0; }
};

class Disc {
 public:
  virtual ~Disc() = default;

  // The lowest and highest track numbers the disc reports. Usually the first and last track;
  // a disc may report a range whose tracks are not all there, a lowest number above the
  // highest, or a highest number above 99.
  virtual uint8_t LowestTrack() const = 0;
  virtual uint8_t HighestTrack() const = 0;
  // The track of that number, nullopt when the disc has none.
  virtual std::optional<Track> FindTrack(uint8_t number) const = 0;
  // All tracks in disc order.
  virtual std::vector<Track> Tracks() const = 0;
  // First sector after the last track.
  virtual uint32_t LeadOut() const = 0;

  // Reads one sector; false for a sector past the lead-out, and for ReadCooked of an audio
  // sector (audio sectors have no 2048-byte user data). ReadRaw of a data sector gives the
  // whole mode-1 sector: sync, header, user data, error-correction bytes.
  virtual bool ReadCooked(uint32_t sector, std::span<uint8_t, kCookedSectorSize> out) const = 0;
  virtual bool ReadRaw(uint32_t sector, std::span<uint8_t, kRawSectorSize> out) const = 0;
  // Reads out.size() / kRawSectorSize whole sectors from `first` on, as ReadRaw would one by one;
  // false when any of them cannot be read (out is then undefined). A disc that can read a run at
  // once (an image file) spares a copy a sector.
  virtual bool ReadRawRun(uint32_t first, std::span<uint8_t> out) const;
};

// The track that holds a sector: the last track starting at or before it (nullopt when the
// disc has no track there, or the sector lies at or past the lead-out).
std::optional<Track> TrackAt(const Disc& disc, uint32_t sector);

// The audio that discs built here carry: 588 16-bit stereo samples a sector, distinct for
// every sector, so a read can be checked byte for byte.
void GenerateAudioSector(uint32_t sector, std::span<uint8_t, kRawSectorSize> out);
// A primary volume descriptor ("\x01CD001\x01", the volume identifier blank-padded at bytes
// 40-71) and the descriptor-set terminator ("\xFFCD001\x01").
std::array<uint8_t, kCookedSectorSize> PrimaryVolumeDescriptor(std::string_view volume_id);
std::array<uint8_t, kCookedSectorSize> VolumeDescriptorTerminator();

// Builds a disc held in memory. Tracks follow one another from sector 0 with numbers from the
// first track number on; data sectors that are not given read as zeros.
class DiscBuilder {
 public:
  DiscBuilder& FirstTrackNumber(uint8_t number);
  DiscBuilder& AddDataTrack(uint32_t sectors);
  DiscBuilder& AddAudioTrack(uint32_t sectors);
  // Contents of one data sector (up to 2048 bytes; the rest reads as zeros).
  DiscBuilder& SetSector(uint32_t sector, std::span<const uint8_t> bytes);
  // Sector 16 a primary volume descriptor with that volume identifier, sector 17 the terminator.
  DiscBuilder& AddVolumeDescriptors(std::string_view volume_id);
  // Makes the disc report this track range instead of its first and last track.
  DiscBuilder& ReportTrackRange(uint8_t lowest, uint8_t highest);
  std::shared_ptr<const Disc> Build() const;

 private:
  uint8_t first_number_ = 1;
  std::vector<Track> tracks_;
  uint32_t end_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> sectors_;
  std::optional<std::pair<uint8_t, uint8_t>> reported_;
};

// Ready-made discs for tests.
// An audio disc of `tracks` tracks of `sectors_per_track` sectors each (default 30 seconds).
std::shared_ptr<const Disc> MakeAudioDisc(int tracks, uint32_t sectors_per_track = 30 * kSectorsPerSecond);
// A data disc of one track with volume descriptors naming `volume_id`.
std::shared_ptr<const Disc> MakeDataDisc(std::string_view volume_id, uint32_t sectors = 1000);
// A data track with volume descriptors followed by `audio_tracks` audio tracks.
std::shared_ptr<const Disc> MakeMixedDisc(std::string_view volume_id, int audio_tracks, uint32_t data_sectors = 1000,
                                          uint32_t sectors_per_audio_track = 30 * kSectorsPerSecond);

}  // namespace cdrom
