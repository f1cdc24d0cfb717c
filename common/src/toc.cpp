/*
 * Converts between minute:second:frame disc times, frame counts and sector numbers. It reads a
 * disc's table of contents and the current Q-channel position through CD-ROM IOCTL input requests.
 * DrvReadToc asks for the disk information first and then for each track's start. Each track's end
 * and length come from the next track's start, or from the lead-out for the last track.
 */
#include "common/toc.h"

#include <cstring>

#include "common/cdrom_access.h"

namespace common {

int32_t MsfToFrames(const MsfAddress& time) {
  // There are 75 frames a second and 4500 a minute. 00:02:00 is frame 150, which MsfToLba maps to
  // sector 0.
  return int32_t{time.minute} * 4500 + int32_t{time.second} * 75 + int32_t{time.frame};
}

int32_t MsfToLba(const MsfAddress& time) { return MsfToFrames(time) - 150; }

void FramesToMsf(int32_t frames, MsfTime& time) {
  int32_t v = frames;
  int32_t minute = v / 4500;
  time.minute = static_cast<uint8_t>(minute);
  v -= minute * 4500;
  int32_t second = v / 75;
  time.second = static_cast<uint8_t>(second);
  time.frame = static_cast<uint8_t>(v - second * 75);
}

void LbaToMsf(int32_t sector, MsfTime& time) { FramesToMsf(sector + 150, time); }

// Swaps bytes 0 and 2, using byte 3 as scratch, so byte 3 ends up holding the old byte 0:
// {12,34,56,0} becomes {56,34,12,12}.
void SwapMsfOrder(uint8_t time[4]) {
  time[3] = time[0];
  time[0] = time[2];
  time[2] = time[3];
}

bool DrvGetAudioDiskInfo(DiskInfoRecord& record) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlAudioDiskInfo, 7, 7);
  uint16_t status = SendRequestBlock();
  // The reply follows the control-code byte, so the record is copied from offset 1 whatever the
  // status.
  std::memcpy(&record, block + 1, sizeof record);
  return StatusOk(status);
}

bool DrvGetAudioTrackInfo(uint8_t track, TrackInfoRecord& record) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlAudioTrackInfo, 7, 7);
  block[1] = track;
  uint16_t status = SendRequestBlock();
  std::memcpy(&record, block + 1, sizeof record);
  return StatusOk(status);
}

void TocSetTrackEnd(TocEntry& entry, const MsfAddress& end) {
  entry.end = end;
  FramesToMsf(MsfToLba(end) - MsfToLba(entry.start), entry.length);
}

bool DrvReadToc(TocRecord& toc) {
  DiskInfoRecord disk;
  if (!DrvGetAudioDiskInfo(disk)) return false;
  // Built in a copy: a read that fails part-way leaves the caller's record as it was.
  TocRecord work = toc;
  work.first_track = disk.lowest_track;
  work.last_track = disk.highest_track;
  work.lead_out = disk.lead_out;
  work.entry_count = 0;
  // Stops at kMaxTocEntries even when the disc reports a higher last track. A reported range whose
  // lowest track is above its highest gives zero entries.
  for (int t = disk.lowest_track; t <= disk.highest_track && work.entry_count < kMaxTocEntries; ++t) {
    TrackInfoRecord track;
    ++work.entry_count;
    if (!DrvGetAudioTrackInfo(static_cast<uint8_t>(t), track)) return false;
    TocEntry& entry = work.entry(work.entry_count);
    entry.track = track.track;
    entry.control = track.control;
    entry.start = track.start;
    // Each track after the first closes the previous entry at its own start.
    if (work.entry_count > 1) TocSetTrackEnd(work.entry(work.entry_count - 1), entry.start);
  }
  if (work.entry_count >= 1) TocSetTrackEnd(work.entry(work.entry_count), work.lead_out);
  toc = work;
  return true;
}

bool DrvGetQChannel(QChannelRecord& record) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlAudioQChannel, 11, 12);
  block[1] = 1;
  uint16_t status = SendRequestBlock();
  uint8_t bytes[11];
  std::memcpy(bytes, block + 1, sizeof bytes);
  SwapMsfOrder(bytes + 3);
  SwapMsfOrder(bytes + 7);
  // The track number arrives in BCD: 0x12 becomes 12 and 0x09 stays 9.
  bytes[1] = static_cast<uint8_t>((bytes[1] & 0x0F) + (bytes[1] >> 4) * 10);
  std::memcpy(&record, bytes, sizeof record);
  return StatusOk(status);
}

}  // namespace common
