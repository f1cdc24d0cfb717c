// Disc time and the table of contents: sector numbers (HSG, program area starts at 0) and
// Red Book minute/second/frame times (75 frames a second, 150 frames before sector 0), and the
// requests that read the audio disk and track information and the Q-channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

// Disc time runs at 75 sectors a second: an MSF time's frames are sectors.
inline constexpr int32_t kSectorsPerSecond = 75;
// Bit 6 of a track's control byte: a data track.
inline constexpr uint8_t kDataTrackControl = 0x40;

#pragma pack(push, 1)

// A Red Book time: byte 0 frame, byte 1 second, byte 2 minute, byte 3 not part of the time.
struct MsfAddress {
  uint8_t frame;
  uint8_t second;
  uint8_t minute;
  uint8_t unused;
};
static_assert(sizeof(MsfAddress) == 4);

// Three-byte time of a TocEntry length and of FramesToMsf / LbaToMsf: frame, second, minute.
struct MsfTime {
  uint8_t frame;
  uint8_t second;
  uint8_t minute;
};
static_assert(sizeof(MsfTime) == 3);

struct DiskInfoRecord {
  uint8_t lowest_track;
  uint8_t highest_track;
  MsfAddress lead_out;
};
static_assert(sizeof(DiskInfoRecord) == 6);

struct TrackInfoRecord {
  uint8_t track;
  MsfAddress start;
  uint8_t control;
};
static_assert(sizeof(TrackInfoRecord) == 6);
static_assert(offsetof(TrackInfoRecord, control) == 5);

struct TocEntry {
  uint8_t track;
  uint8_t control;
  MsfAddress start;
  MsfAddress end;
  MsfTime length;
  uint8_t unused;
};
static_assert(sizeof(TocEntry) == 14);
static_assert(offsetof(TocEntry, start) == 2);
static_assert(offsetof(TocEntry, end) == 6);
static_assert(offsetof(TocEntry, length) == 10);

inline constexpr int kMaxTocEntries = 99;

struct TocRecord {
  uint16_t entry_count;
  uint8_t first_track;
  uint8_t last_track;
  TocEntry entries[kMaxTocEntries];  // entry k (from 1) is entries[k - 1]
  MsfAddress lead_out;

  TocEntry& entry(int k) { return entries[k - 1]; }
  const TocEntry& entry(int k) const { return entries[k - 1]; }
};
static_assert(sizeof(TocRecord) == 1394);
static_assert(offsetof(TocRecord, entries) == 4);
static_assert(offsetof(TocRecord, lead_out) == 1390);

struct QChannelRecord {
  uint8_t control_adr;
  uint8_t track;  // plain number (the drive gives BCD)
  uint8_t index;
  MsfAddress track_time;  // frame, second, minute, and the minute again
  MsfAddress disc_time;
};
static_assert(sizeof(QChannelRecord) == 11);
static_assert(offsetof(QChannelRecord, track_time) == 3);
static_assert(offsetof(QChannelRecord, disc_time) == 7);

#pragma pack(pop)

int32_t MsfToLba(const MsfAddress& time);
void LbaToMsf(int32_t sector, MsfTime& time);
int32_t MsfToFrames(const MsfAddress& time);
void FramesToMsf(int32_t frames, MsfTime& time);
// Turns minute, second, frame (bytes 0 to 2) into frame, second, minute; byte 3 ends up
// holding the minute.
void SwapMsfOrder(uint8_t time[4]);

bool DrvGetAudioDiskInfo(DiskInfoRecord& record);
bool DrvGetAudioTrackInfo(uint8_t track, TrackInfoRecord& record);
void TocSetTrackEnd(TocEntry& entry, const MsfAddress& end);
// Reads the table of contents; the caller's record changes only when every request succeeded.
bool DrvReadToc(TocRecord& toc);
bool DrvGetQChannel(QChannelRecord& record);

}  // namespace common
