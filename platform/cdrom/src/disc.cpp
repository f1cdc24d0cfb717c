/*
 * Builds in-memory CD-ROM discs for the drive code to read. DiscBuilder lays tracks end to end
 * from its running end sector, which becomes the lead-out, and keeps cooked bytes for chosen
 * sectors; Build copies both into an InMemoryDisc. Every read goes through TrackAt to find the
 * track that holds the sector. Data tracks return their stored bytes, with zeros where none were
 * set, either plain or wrapped in a Mode-1 raw frame. Audio sectors are generated from the sector
 * number. The Make* helpers chain the builder for common disc shapes and put ISO 9660 volume
 * descriptors at sectors 16 and 17 for data.
 */
#include "cdrom/disc.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace cdrom {

namespace {

// Packed BCD of the last two decimal digits: 59 gives 59h, and 123 gives 23h because the tens
// digit is taken modulo 10.
uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10 % 10) << 4) | (v % 10)); }

// A disc whose tracks and data sectors live in memory; audio is generated on reading.
class InMemoryDisc final : public Disc {
 public:
  InMemoryDisc(std::vector<Track> tracks, uint32_t lead_out, std::map<uint32_t, std::vector<uint8_t>> sectors,
               uint8_t lowest, uint8_t highest)
      : tracks_(std::move(tracks)),
        lead_out_(lead_out),
        sectors_(std::move(sectors)),
        lowest_(lowest),
        highest_(highest) {}

  uint8_t LowestTrack() const override { return lowest_; }
  uint8_t HighestTrack() const override { return highest_; }
  // Linear search; if two tracks share a number, the earlier one in the list is returned.
  std::optional<Track> FindTrack(uint8_t number) const override {
    for (const Track& t : tracks_) {
      if (t.number == number) return t;
    }
    return std::nullopt;
  }
  std::vector<Track> Tracks() const override { return tracks_; }
  uint32_t LeadOut() const override { return lead_out_; }

  // Succeeds only for a sector inside a data track below the lead-out. The buffer is zeroed first,
  // so a sector never set, or set with fewer bytes, reads as zeros in the rest.
  bool ReadCooked(uint32_t sector, std::span<uint8_t, kCookedSectorSize> out) const override {
    std::optional<Track> track = TrackAt(*this, sector);
    if (!track || !track->is_data()) return false;
    std::fill(out.begin(), out.end(), uint8_t{0});
    auto it = sectors_.find(sector);
    if (it != sectors_.end()) std::copy(it->second.begin(), it->second.end(), out.begin());
    return true;
  }

  // Fails only below the first track start or at or past the lead-out; an audio sector never
  // fails.
  bool ReadRaw(uint32_t sector, std::span<uint8_t, kRawSectorSize> out) const override {
    std::optional<Track> track = TrackAt(*this, sector);
    if (!track) return false;
    if (!track->is_data()) {
      GenerateAudioSector(sector, out);
      return true;
    }
    // Mode-1 sector: 12 sync bytes, header (BCD address, mode), user data, EDC/ECC (zeros here).
    std::fill(out.begin(), out.end(), uint8_t{0});
    // Bytes 0 and 11 keep the zero from the fill above, which gives the 00, ten FFh, 00 sync
    // pattern.
    std::fill(out.begin() + 1, out.begin() + 11, uint8_t{0xFF});
    Msf at = Msf::FromSector(sector);
    out[12] = Bcd(at.minute);
    out[13] = Bcd(at.second);
    out[14] = Bcd(at.frame);
    out[15] = 1;
    // User data goes at offset 16, after sync and header. The result of ReadCooked is not needed
    // because the track was already checked to be data.
    ReadCooked(sector, std::span<uint8_t, kCookedSectorSize>(out.subspan(16, kCookedSectorSize)));
    return true;
  }

 private:
  std::vector<Track> tracks_;
  uint32_t lead_out_;
  std::map<uint32_t, std::vector<uint8_t>> sectors_;
  uint8_t lowest_;
  uint8_t highest_;
};

void PutText(std::span<uint8_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), uint8_t{' '});
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

std::array<uint8_t, kCookedSectorSize> VolumeDescriptor(uint8_t type) {
  std::array<uint8_t, kCookedSectorSize> d{};
  d[0] = type;
  std::memcpy(&d[1], "CD001", 5);
  d[6] = 1;
  return d;
}

}  // namespace

// Reads consecutive raw sectors into whole sector slots of out, and leaves a tail shorter than one
// sector untouched. Stops at the first failing sector and returns false; sectors written before it
// stay written.
bool Disc::ReadRawRun(uint32_t first, std::span<uint8_t> out) const {
  for (std::size_t done = 0; done + kRawSectorSize <= out.size(); done += kRawSectorSize) {
    if (!ReadRaw(first++, std::span<uint8_t, kRawSectorSize>(out.data() + done, kRawSectorSize))) return false;
  }
  return true;
}

// Picks the track with the greatest start not above sector, so the track list need not be sorted;
// on equal starts the later track in the list wins. A sector at or past the lead-out, or before
// every start, gives nullopt.
std::optional<Track> TrackAt(const Disc& disc, uint32_t sector) {
  if (sector >= disc.LeadOut()) return std::nullopt;
  std::optional<Track> found;
  for (const Track& t : disc.Tracks()) {
    if (t.start <= sector && (!found || t.start >= found->start)) found = t;
  }
  return found;
}

void GenerateAudioSector(uint32_t sector, std::span<uint8_t, kRawSectorSize> out) {
  // Stereo frame g of the disc: the left sample runs through every 16-bit value (an odd
  // multiplier permutes them), the right sample carries the high bits of g, so no two frames of
  // a disc are alike.
  constexpr uint32_t kFramesPerSector = kRawSectorSize / 4;
  for (uint32_t k = 0; k < kFramesPerSector; ++k) {
    uint32_t g = sector * kFramesPerSector + k;
    auto left = static_cast<uint16_t>(g * 40503u);
    auto right = static_cast<uint16_t>((g >> 16) * 7919u + 0x1234u);
    // Each stereo frame takes four bytes: left sample then right, each little-endian.
    out[4 * k] = static_cast<uint8_t>(left);
    out[4 * k + 1] = static_cast<uint8_t>(left >> 8);
    out[4 * k + 2] = static_cast<uint8_t>(right);
    out[4 * k + 3] = static_cast<uint8_t>(right >> 8);
  }
}

std::array<uint8_t, kCookedSectorSize> PrimaryVolumeDescriptor(std::string_view volume_id) {
  std::array<uint8_t, kCookedSectorSize> d = VolumeDescriptor(1);
  PutText(std::span(d).subspan(8, 32), "");          // system identifier
  PutText(std::span(d).subspan(40, 32), volume_id);  // volume identifier
  // Each 16-bit field is stored little-endian and then big-endian: bytes 120-121 hold 01 00 and
  // bytes 122-123 hold 00 01.
  d[120] = 1;                                        // volume set size, both byte orders
  d[123] = 1;
  d[124] = 1;  // volume sequence number
  d[127] = 1;
  // 2048 is 0800h: little-endian 00 08, then big-endian 08 00.
  d[128] = 0x00;  // logical block size 2048, both byte orders
  d[129] = 0x08;
  d[130] = 0x08;
  d[131] = 0x00;
  d[881] = 1;  // file structure version
  return d;
}

std::array<uint8_t, kCookedSectorSize> VolumeDescriptorTerminator() { return VolumeDescriptor(0xFF); }

DiscBuilder& DiscBuilder::FirstTrackNumber(uint8_t number) {
  first_number_ = number;
  // Renumbers the tracks added so far, so calling this after AddDataTrack or AddAudioTrack still
  // gives consecutive numbers from the new first number.
  for (std::size_t i = 0; i < tracks_.size(); ++i) tracks_[i].number = static_cast<uint8_t>(number + i);
  return *this;
}

DiscBuilder& DiscBuilder::AddDataTrack(uint32_t sectors) {
  // The track starts at the builder's current end. Its length only moves the end forward, and
  // Build reports that end as the lead-out.
  tracks_.push_back(Track{static_cast<uint8_t>(first_number_ + tracks_.size()), end_, kControlData});
  end_ += sectors;
  return *this;
}

DiscBuilder& DiscBuilder::AddAudioTrack(uint32_t sectors) {
  tracks_.push_back(Track{static_cast<uint8_t>(first_number_ + tracks_.size()), end_, kControlAudio});
  end_ += sectors;
  return *this;
}

DiscBuilder& DiscBuilder::SetSector(uint32_t sector, std::span<const uint8_t> bytes) {
  // Bytes past one cooked sector are dropped. Setting the same sector again replaces its earlier
  // bytes.
  std::size_t n = std::min(bytes.size(), kCookedSectorSize);
  sectors_[sector].assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return *this;
}

DiscBuilder& DiscBuilder::AddVolumeDescriptors(std::string_view volume_id) {
  SetSector(16, PrimaryVolumeDescriptor(volume_id));
  return SetSector(17, VolumeDescriptorTerminator());
}

DiscBuilder& DiscBuilder::ReportTrackRange(uint8_t lowest, uint8_t highest) {
  reported_ = {lowest, highest};
  return *this;
}

std::shared_ptr<const Disc> DiscBuilder::Build() const {
  uint8_t lowest = first_number_;
  // With no tracks, highest is one below lowest, which wraps to 255 when the first number is 0.
  auto highest = static_cast<uint8_t>(tracks_.empty() ? first_number_ - 1 : tracks_.back().number);
  // An explicit range replaces both computed values, even when it does not match the tracks.
  if (reported_) std::tie(lowest, highest) = *reported_;
  return std::make_shared<InMemoryDisc>(tracks_, end_, sectors_, lowest, highest);
}

std::shared_ptr<const Disc> MakeAudioDisc(int tracks, uint32_t sectors_per_track) {
  DiscBuilder b;
  for (int i = 0; i < tracks; ++i) b.AddAudioTrack(sectors_per_track);
  return b.Build();
}

std::shared_ptr<const Disc> MakeDataDisc(std::string_view volume_id, uint32_t sectors) {
  return DiscBuilder().AddDataTrack(sectors).AddVolumeDescriptors(volume_id).Build();
}

std::shared_ptr<const Disc> MakeMixedDisc(std::string_view volume_id, int audio_tracks, uint32_t data_sectors,
                                          uint32_t sectors_per_audio_track) {
  DiscBuilder b;
  // The data track comes first and holds the volume descriptors; the audio tracks follow it.
  b.AddDataTrack(data_sectors).AddVolumeDescriptors(volume_id);
  for (int i = 0; i < audio_tracks; ++i) b.AddAudioTrack(sectors_per_audio_track);
  return b.Build();
}

}  // namespace cdrom
