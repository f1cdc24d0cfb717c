// Device-driver requests as the CD-ROM extensions hand them to a CD-ROM driver, and the
// records that the standard and the maker's requests carry. Little-endian; far pointers are
// stored offset word first, then segment word. Shared by every program that builds requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cdrom/requests.h"

namespace common {

// The commands, control codes, status bits and the maker's vendor sub-functions are the
// drivers' own names (cdrom/requests.h, namespace cdrom); only the status bits, and the device
// and audio status bits that the programs test, are used often enough here to be named without it.
using cdrom::kAudioStatusPaused;
using cdrom::kDeviceDoorOpen;
using cdrom::kDeviceNoDisc;
using cdrom::kStatusBusy;
using cdrom::kStatusDone;
using cdrom::kStatusError;

// Header lengths as this system sends them (IOCTL: 25, not 26).
inline constexpr uint8_t kIoctlHeaderLength = 25;
inline constexpr uint8_t kReadLongHeaderLength = 27;
inline constexpr uint8_t kPlayAudioHeaderLength = 22;
inline constexpr uint8_t kStopAudioHeaderLength = 13;

// The request formats and the maker's driver records are those the drivers publish
// (cdrom/requests.h); the system sends the first 25 bytes of cdrom::IoctlRequest.
using cdrom::DriveInfoBlock;
using cdrom::DriverStatusBlock;
static_assert(sizeof(cdrom::ReadLongRequest) == kReadLongHeaderLength);
static_assert(sizeof(cdrom::PlayAudioRequest) == kPlayAudioHeaderLength);
static_assert(sizeof(cdrom::RequestHeader) == kStopAudioHeaderLength);
static_assert(offsetof(cdrom::IoctlRequest, start_sector) + 2 + 3 == kIoctlHeaderLength);

#pragma pack(push, 1)

// Data of IOCTL input 4 and output 3: for output channels 0 to 3, the input channel and volume.
struct ChannelSettings {
  uint8_t bytes[8];
  uint8_t& input(int output) { return bytes[output * 2]; }
  uint8_t& volume(int output) { return bytes[output * 2 + 1]; }
};
static_assert(sizeof(ChannelSettings) == 8);

// Reply of IOCTL input 15 from control-block byte 1.
struct AudioStatusRecord {
  uint16_t status;  // bit 0: paused
  uint32_t start;
  uint32_t end;
};
static_assert(sizeof(AudioStatusRecord) == 10);
static_assert(offsetof(AudioStatusRecord, start) == 2);
static_assert(offsetof(AudioStatusRecord, end) == 6);

// The 64-byte block of the read-drive-bytes request as the maker's driver fills it.
struct DriveBytesBlock {
  uint8_t control_code;
  uint8_t bytes_asked;
  cdrom::DriveBytes drive_bytes;  // drive bytes 0-50: identification at 22, version at 31
  uint8_t rest[11];
};
static_assert(sizeof(DriveBytesBlock) == 64);
static_assert(offsetof(DriveBytesBlock, drive_bytes) + offsetof(cdrom::DriveBytes, identification) == 24);
static_assert(offsetof(DriveBytesBlock, drive_bytes) + offsetof(cdrom::DriveBytes, version) == 33);

// The driver's version text in its drive bytes: the 20 characters up to the first "$", or, when
// there is none, up to the first NUL.
inline std::string VersionFromDriveBytes(const DriveBytesBlock& block) {
  std::string_view chars(block.drive_bytes.version, sizeof block.drive_bytes.version);
  std::size_t end = chars.find('$');
  if (end == std::string_view::npos) end = chars.find('\0');
  return std::string(chars.substr(0, end));
}

#pragma pack(pop)

}  // namespace common
