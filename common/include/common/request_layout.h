// Device-driver requests as the CD-ROM extensions hand them to a CD-ROM driver, and the
// records that the standard and the maker's requests carry. Little-endian; far pointers are
// stored offset word first, then segment word. Shared by every program that builds requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdrom/requests.h"

namespace common {

using cdrom::kStatusBusy;
using cdrom::kStatusDone;
using cdrom::kStatusError;
inline constexpr uint8_t kCmdIoctlInput = cdrom::kCommandIoctlInput;
inline constexpr uint8_t kCmdIoctlOutput = cdrom::kCommandIoctlOutput;
inline constexpr uint8_t kCmdReadLong = cdrom::kCommandReadLong;
inline constexpr uint8_t kCmdPlayAudio = cdrom::kCommandPlayAudio;
inline constexpr uint8_t kCmdStopAudio = cdrom::kCommandStopAudio;
inline constexpr uint8_t kErrorGeneralFailure = cdrom::kErrorGeneralFailure;

// Header lengths as this system sends them (IOCTL: 25, not 26).
inline constexpr uint8_t kIoctlHeaderLength = 25;
inline constexpr uint8_t kReadLongHeaderLength = 27;
inline constexpr uint8_t kPlayAudioHeaderLength = 22;
inline constexpr uint8_t kStopAudioHeaderLength = 13;

inline constexpr uint8_t kIoctlInDeviceHeaderAddress = cdrom::kIoctlDeviceHeaderAddress;
inline constexpr uint8_t kIoctlInAudioChannels = cdrom::kIoctlAudioChannelInfo;
inline constexpr uint8_t kIoctlInDriveBytes = cdrom::kIoctlReadDriveBytes;
inline constexpr uint8_t kIoctlInDeviceStatus = cdrom::kIoctlDeviceStatus;
inline constexpr uint8_t kIoctlInMediaChanged = cdrom::kIoctlMediaChanged;
inline constexpr uint8_t kIoctlInAudioDiskInfo = cdrom::kIoctlAudioDiskInfo;
inline constexpr uint8_t kIoctlInAudioTrackInfo = cdrom::kIoctlAudioTrackInfo;
inline constexpr uint8_t kIoctlInQChannel = cdrom::kIoctlAudioQChannel;
inline constexpr uint8_t kIoctlInAudioStatus = cdrom::kIoctlAudioStatus;
inline constexpr uint8_t kIoctlOutEject = cdrom::kIoctlEject;
inline constexpr uint8_t kIoctlOutLockDoor = cdrom::kIoctlLockDoor;
inline constexpr uint8_t kIoctlOutAudioChannels = cdrom::kIoctlAudioChannelControl;
inline constexpr uint8_t kIoctlOutVendor = cdrom::kIoctlVendor;

// The request formats and the maker's driver records are those the drivers publish
// (cdrom/requests.h); the system names them as it uses them.
using RequestHeaderBase = cdrom::RequestHeader;
using IoctlRequestHeader = cdrom::IoctlRequest;  // the system sends the first 25 bytes
using ReadLongRequestHeader = cdrom::ReadLongRequest;
using PlayAudioRequestHeader = cdrom::PlayAudioRequest;
using DriverStatusBlock = cdrom::DriverStatusBlock;
using DriveInfoBlock = cdrom::DriveInfoBlock;
static_assert(sizeof(ReadLongRequestHeader) == kReadLongHeaderLength);
static_assert(sizeof(PlayAudioRequestHeader) == kPlayAudioHeaderLength);
static_assert(sizeof(RequestHeaderBase) == kStopAudioHeaderLength);
static_assert(offsetof(IoctlRequestHeader, start_sector) + 2 + 3 == kIoctlHeaderLength);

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

inline constexpr uint8_t kVendorDriverStatus = cdrom::kVendorGetDriverStatus;
inline constexpr uint8_t kVendorDriveInfo = cdrom::kVendorGetDriveInfo;
inline constexpr uint8_t kVendorSetSpeed = cdrom::kVendorSetSpeed;
inline constexpr uint8_t kVendorSetSpindown = cdrom::kVendorSetSpindown;
inline constexpr uint8_t kVendorHostAdapterTest = cdrom::kVendorHostAdapterTest;

#pragma pack(pop)

}  // namespace common
