// The device-driver request formats of the CD-ROM extensions as the drivers receive them:
// the request header, the command fields, the IOCTL control codes, the maker's vendor
// sub-functions and the records that the drivers write. All little-endian; far pointers are
// stored offset word first, then segment word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace cdrom {

// Device-driver commands.
inline constexpr uint8_t kCommandIoctlInput = 0x03;
inline constexpr uint8_t kCommandDeviceOpen = 0x0D;
inline constexpr uint8_t kCommandDeviceClose = 0x0E;
inline constexpr uint8_t kCommandIoctlOutput = 0x0C;
inline constexpr uint8_t kCommandReadLong = 0x80;
inline constexpr uint8_t kCommandReadLongPrefetch = 0x82;
inline constexpr uint8_t kCommandSeek = 0x83;
inline constexpr uint8_t kCommandPlayAudio = 0x84;
inline constexpr uint8_t kCommandStopAudio = 0x85;
inline constexpr uint8_t kCommandResumeAudio = 0x88;

// Status word bits.
inline constexpr uint16_t kStatusError = 0x8000;
inline constexpr uint16_t kStatusBusy = 0x0200;
inline constexpr uint16_t kStatusDone = 0x0100;

// Device-driver error codes (status bits 0-7 with kStatusError).
inline constexpr uint8_t kErrorWriteProtect = 0x00;
inline constexpr uint8_t kErrorUnknownUnit = 0x01;
inline constexpr uint8_t kErrorNotReady = 0x02;
inline constexpr uint8_t kErrorUnknownCommand = 0x03;
inline constexpr uint8_t kErrorCrc = 0x04;
inline constexpr uint8_t kErrorBadRequestLength = 0x05;
inline constexpr uint8_t kErrorSeek = 0x06;
inline constexpr uint8_t kErrorUnknownMedia = 0x07;
inline constexpr uint8_t kErrorSectorNotFound = 0x08;
inline constexpr uint8_t kErrorWriteFault = 0x0A;
inline constexpr uint8_t kErrorReadFault = 0x0B;
inline constexpr uint8_t kErrorGeneralFailure = 0x0C;
inline constexpr uint8_t kErrorInvalidDiskChange = 0x0F;

// Status word of a request that ended with an error code.
constexpr uint16_t ErrorStatus(uint8_t code) { return kStatusError | kStatusDone | code; }

// IOCTL input control codes (block byte 0 of command 3).
inline constexpr uint8_t kIoctlDeviceHeaderAddress = 0;
inline constexpr uint8_t kIoctlLocationOfHead = 1;
inline constexpr uint8_t kIoctlAudioChannelInfo = 4;
inline constexpr uint8_t kIoctlReadDriveBytes = 5;
inline constexpr uint8_t kIoctlDeviceStatus = 6;
inline constexpr uint8_t kIoctlSectorSize = 7;
inline constexpr uint8_t kIoctlVolumeSize = 8;
inline constexpr uint8_t kIoctlMediaChanged = 9;
inline constexpr uint8_t kIoctlAudioDiskInfo = 10;
inline constexpr uint8_t kIoctlAudioTrackInfo = 11;
inline constexpr uint8_t kIoctlAudioQChannel = 12;
inline constexpr uint8_t kIoctlAudioStatus = 15;

// IOCTL output control codes (block byte 0 of command 0Ch).
inline constexpr uint8_t kIoctlEject = 0;
inline constexpr uint8_t kIoctlLockDoor = 1;
inline constexpr uint8_t kIoctlResetDrive = 2;
inline constexpr uint8_t kIoctlAudioChannelControl = 3;
inline constexpr uint8_t kIoctlVendor = 4;  // device-specific: the maker's vendor requests
inline constexpr uint8_t kIoctlCloseTray = 5;

// Answers of the media-changed request (block byte 1).
inline constexpr uint8_t kMediaNotChanged = 0x01;
inline constexpr uint8_t kMediaDontKnow = 0x00;
inline constexpr uint8_t kMediaChanged = 0xFF;

// Device status bits (IOCTL input code 6).
inline constexpr uint32_t kDeviceDoorOpen = 1u << 0;
inline constexpr uint32_t kDeviceDoorUnlocked = 1u << 1;
inline constexpr uint32_t kDeviceCookedAndRaw = 1u << 2;
inline constexpr uint32_t kDeviceReadWrite = 1u << 3;
inline constexpr uint32_t kDeviceDataAndAudio = 1u << 4;
inline constexpr uint32_t kDeviceInterleave = 1u << 5;
inline constexpr uint32_t kDevicePrefetch = 1u << 7;
inline constexpr uint32_t kDeviceAudioChannels = 1u << 8;
inline constexpr uint32_t kDeviceHsgAndRedBook = 1u << 9;
inline constexpr uint32_t kDeviceNoDisc = 1u << 11;

// Audio status bits (IOCTL input code 15).
inline constexpr uint16_t kAudioStatusPaused = 0x0001;

// Addressing modes of READ LONG and PLAY AUDIO; 2 and 3 are the maker's scans.
inline constexpr uint8_t kAddressHsg = 0;
inline constexpr uint8_t kAddressRedBook = 1;
inline constexpr uint8_t kAddressScanForward = 2;
inline constexpr uint8_t kAddressScanBackward = 3;

// READ LONG data read modes.
inline constexpr uint8_t kReadCooked = 0;
inline constexpr uint8_t kReadRaw = 1;

// The maker's vendor sub-functions (block byte 1 of IOCTL output code 4).
inline constexpr uint8_t kVendorGetDriverStatus = 0;
inline constexpr uint8_t kVendorStartAcceleration = 1;
inline constexpr uint8_t kVendorStopAcceleration = 2;
inline constexpr uint8_t kVendorGetMonaural = 3;
inline constexpr uint8_t kVendorSetMonaural = 4;
inline constexpr uint8_t kVendorGetDriveInfo = 5;
inline constexpr uint8_t kVendorSetSpeed = 6;
inline constexpr uint8_t kVendorSetSpindown = 7;
inline constexpr uint8_t kVendorHostAdapterTest = 8;

// What the drivers know of each request before they serve it, and its name for logs and test
// messages. Every driver answers a request in this order:
// - a command or control code without a row, or a maker_only row on the foreign driver, is an
//   unknown command (error 3);
// - a needs_disc row without a readable disc (none in the tray, the door open, or the disc still
//   spinning up) is not ready
//   (error 2);
// - then the request's own checks.
struct RequestRule {
  uint8_t code;  // the command, or the IOCTL control code (block byte 0)
  const char* name;
  bool needs_disc;
  bool maker_only;
};

// Columns: code, name, needs_disc, maker_only; one row a line.
// clang-format off
inline constexpr RequestRule kCommandRules[] = {
    {kCommandIoctlInput, "IOCTL INPUT", false, false},
    {kCommandIoctlOutput, "IOCTL OUTPUT", false, false},
    {kCommandDeviceOpen, "DEVICE OPEN", false, false},
    {kCommandDeviceClose, "DEVICE CLOSE", false, false},
    {kCommandReadLong, "READ LONG", true, false},
    {kCommandReadLongPrefetch, "READ LONG PREFETCH", true, false},
    {kCommandSeek, "SEEK", true, false},
    {kCommandPlayAudio, "PLAY AUDIO", true, false},
    {kCommandStopAudio, "STOP AUDIO", false, false},
    {kCommandResumeAudio, "RESUME AUDIO", false, false},
};

inline constexpr RequestRule kIoctlInputRules[] = {
    {kIoctlDeviceHeaderAddress, "device header address", false, false},
    {kIoctlLocationOfHead, "location of head", true, false},
    {kIoctlAudioChannelInfo, "audio channel info", false, false},
    {kIoctlReadDriveBytes, "read drive bytes", false, false},
    {kIoctlDeviceStatus, "device status", false, false},
    {kIoctlSectorSize, "sector size", false, false},
    {kIoctlVolumeSize, "volume size", true, false},
    {kIoctlMediaChanged, "media changed", false, false},
    {kIoctlAudioDiskInfo, "audio disk info", true, false},
    {kIoctlAudioTrackInfo, "audio track info", true, false},
    {kIoctlAudioQChannel, "audio Q-channel info", true, false},
    {kIoctlAudioStatus, "audio status info", false, false},
};

inline constexpr RequestRule kIoctlOutputRules[] = {
    {kIoctlEject, "eject disk", false, false},
    {kIoctlLockDoor, "lock door", false, false},
    {kIoctlResetDrive, "reset drive", false, false},
    {kIoctlAudioChannelControl, "audio channel control", false, false},
    {kIoctlVendor, "vendor request", false, true},
    {kIoctlCloseTray, "close tray", false, false},
};
// clang-format on

// The row of `code` in `rules`; nullptr when there is none.
constexpr const RequestRule* FindRule(std::span<const RequestRule> rules, uint8_t code) {
  for (const RequestRule& rule : rules) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}

// The control codes of an IOCTL command; empty for every other command.
constexpr std::span<const RequestRule> IoctlRules(uint8_t command) {
  if (command == kCommandIoctlInput) return kIoctlInputRules;
  if (command == kCommandIoctlOutput) return kIoctlOutputRules;
  return {};
}

// A vendor sub-function: its name and the size of its control block (from block byte 0).
struct VendorRule {
  uint8_t sub_function;
  const char* name;
  uint8_t block_size;
};

// One row per sub-function, in sub-function order: kVendorRules[n] is sub-function n.
inline constexpr VendorRule kVendorRules[] = {
    {kVendorGetDriverStatus, "get driver status", 25},
    {kVendorStartAcceleration, "start acceleration", 15},
    {kVendorStopAcceleration, "stop acceleration", 14},
    {kVendorGetMonaural, "get monaural", 3},
    {kVendorSetMonaural, "set monaural", 3},
    {kVendorGetDriveInfo, "get drive info", 60},
    {kVendorSetSpeed, "set speed", 3},
    {kVendorSetSpindown, "set spin-down", 3},
    {kVendorHostAdapterTest, "host adapter test", 2},
};
inline constexpr uint8_t kVendorSubFunctionCount = static_cast<uint8_t>(std::size(kVendorRules));
constexpr bool VendorRulesInOrder() {
  for (uint8_t n = 0; n < kVendorSubFunctionCount; ++n) {
    if (kVendorRules[n].sub_function != n) return false;
  }
  return true;
}
static_assert(VendorRulesInOrder(), "kVendorRules must list the sub-functions in order");

// The vendor sub-function's row; nullptr for an unknown one.
constexpr const VendorRule* FindVendorRule(uint8_t sub_function) {
  return sub_function < kVendorSubFunctionCount ? &kVendorRules[sub_function] : nullptr;
}

// The only buffer and XMS sizes that the maker's driver accepts in a start of acceleration.
inline constexpr uint16_t kAccelBufferSize = 0x2000;
inline constexpr uint16_t kAccelXmsKb = 0x40;

// The identification that the maker's driver gives in its drive bytes 22-29.
inline constexpr char kMakerIdentification[] = "VANDCDRM";

#pragma pack(push, 1)

// The part of the header that every request shares.
struct RequestHeader {
  uint8_t length;
  uint8_t subunit;
  uint8_t command;
  uint16_t status;
  uint8_t reserved[8];
};
static_assert(sizeof(RequestHeader) == 13);
static_assert(offsetof(RequestHeader, command) == 2);
static_assert(offsetof(RequestHeader, status) == 3);

// IOCTL input and output (commands 3 and 0Ch). The full header is 26 bytes; the programs send 25.
struct IoctlRequest {
  RequestHeader header;
  uint8_t media_descriptor;
  uint32_t transfer_address;
  uint16_t byte_count;
  uint16_t start_sector;
  uint32_t volume_id;
};
static_assert(sizeof(IoctlRequest) == 26);
static_assert(offsetof(IoctlRequest, media_descriptor) == 13);
static_assert(offsetof(IoctlRequest, transfer_address) == 14);
static_assert(offsetof(IoctlRequest, byte_count) == 18);
static_assert(offsetof(IoctlRequest, start_sector) == 20);

// READ LONG (80h), 27 bytes.
struct ReadLongRequest {
  RequestHeader header;
  uint8_t addressing_mode;
  uint32_t transfer_address;
  uint16_t sector_count;
  uint32_t start_sector;
  uint8_t read_mode;
  uint8_t interleave_size;
  uint8_t interleave_skip;
};
static_assert(sizeof(ReadLongRequest) == 27);
static_assert(offsetof(ReadLongRequest, addressing_mode) == 13);
static_assert(offsetof(ReadLongRequest, transfer_address) == 14);
static_assert(offsetof(ReadLongRequest, sector_count) == 18);
static_assert(offsetof(ReadLongRequest, start_sector) == 20);
static_assert(offsetof(ReadLongRequest, read_mode) == 24);
static_assert(offsetof(ReadLongRequest, interleave_size) == 25);
static_assert(offsetof(ReadLongRequest, interleave_skip) == 26);

// SEEK (83h): the same fields as READ LONG without a transfer.
using SeekRequest = ReadLongRequest;

// PLAY AUDIO (84h), 22 bytes.
struct PlayAudioRequest {
  RequestHeader header;
  uint8_t addressing_mode;
  uint32_t start_sector;
  uint32_t sector_count;
};
static_assert(sizeof(PlayAudioRequest) == 22);
static_assert(offsetof(PlayAudioRequest, addressing_mode) == 13);
static_assert(offsetof(PlayAudioRequest, start_sector) == 14);
static_assert(offsetof(PlayAudioRequest, sector_count) == 18);

// A CD-ROM device driver's header in real-mode memory, 22 bytes.
struct DeviceHeader {
  uint32_t next;       // FFFF:FFFF, the last driver of the chain
  uint16_t attribute;  // C800h: character device, IOCTL, open/close
  uint16_t strategy;   // offset of the strategy routine
  uint16_t interrupt;  // offset of the interrupt routine
  char name[8];
  uint16_t reserved;
  uint8_t drive_letter;  // first drive letter, 1 = A; 0 until the extensions fill it
  uint8_t units;
};
static_assert(sizeof(DeviceHeader) == 22);
static_assert(offsetof(DeviceHeader, attribute) == 4);
static_assert(offsetof(DeviceHeader, name) == 10);
static_assert(offsetof(DeviceHeader, drive_letter) == 20);
static_assert(offsetof(DeviceHeader, units) == 21);
inline constexpr uint16_t kDeviceHeaderAttribute = 0xC800;

// The drive bytes of the maker's driver (IOCTL input code 5), from block byte 2.
struct DriveBytes {
  DeviceHeader header_copy;  // drive bytes 0-21
  char identification[8];    // 22-29
  uint8_t unit;              // 30: the drive's unit number within its driver
  char version[20];          // 31-50: version text ended by "$", blank-padded
};
static_assert(offsetof(DriveBytes, identification) == 22);
static_assert(offsetof(DriveBytes, unit) == 30);
static_assert(offsetof(DriveBytes, version) == 31);
static_assert(sizeof(DriveBytes) == 51);

// Vendor request replies and blocks, from block byte 0 (byte 0 = 4, byte 1 = sub-function).
struct DriverStatusBlock {
  uint8_t control_code;
  uint8_t sub_function;
  uint8_t drive_count;
  uint8_t acceleration_active;
  uint32_t data_sectors;
  uint32_t audio_sectors;
  uint8_t unused[13];
};
static_assert(sizeof(DriverStatusBlock) == 25);
static_assert(offsetof(DriverStatusBlock, data_sectors) == 4);
static_assert(offsetof(DriverStatusBlock, audio_sectors) == 8);

struct AccelStartBlock {
  uint8_t control_code;
  uint8_t sub_function;
  uint16_t buffer_segment;
  uint16_t buffer_size;
  uint32_t xms_entry;
  uint16_t xms_handle;
  uint16_t xms_kb;
  uint8_t zero;
};
static_assert(sizeof(AccelStartBlock) == 15);
static_assert(offsetof(AccelStartBlock, buffer_segment) == 2);
static_assert(offsetof(AccelStartBlock, buffer_size) == 4);
static_assert(offsetof(AccelStartBlock, xms_entry) == 6);
static_assert(offsetof(AccelStartBlock, xms_handle) == 10);
static_assert(offsetof(AccelStartBlock, xms_kb) == 12);

struct AccelStopReply {
  uint8_t control_code;
  uint8_t sub_function;
  uint16_t buffer_segment;
  uint16_t buffer_size;
  uint32_t xms_entry;
  uint16_t xms_handle;
  uint16_t xms_kb;
};
static_assert(sizeof(AccelStopReply) == 14);
static_assert(offsetof(AccelStopReply, xms_entry) == 6);
static_assert(offsetof(AccelStopReply, xms_handle) == 10);

struct DriveInfoBlock {
  uint8_t control_code;
  uint8_t sub_function;
  uint8_t scsi_id;
  uint8_t host_adapter;
  uint8_t door_locked;
  uint8_t unused[37];
  uint8_t disc_state;
  uint8_t speed_code;
  uint8_t spindown_code;
  char model_revision[13];  // model, one blank, revision; blank-padded
  uint16_t cache_kb;
};
static_assert(sizeof(DriveInfoBlock) == 60);
static_assert(offsetof(DriveInfoBlock, door_locked) == 4);
static_assert(offsetof(DriveInfoBlock, disc_state) == 42);
static_assert(offsetof(DriveInfoBlock, speed_code) == 43);
static_assert(offsetof(DriveInfoBlock, spindown_code) == 44);
static_assert(offsetof(DriveInfoBlock, model_revision) == 45);
static_assert(offsetof(DriveInfoBlock, cache_kb) == 58);

static_assert(kVendorRules[kVendorGetDriverStatus].block_size == sizeof(DriverStatusBlock));
static_assert(kVendorRules[kVendorStartAcceleration].block_size == sizeof(AccelStartBlock));
static_assert(kVendorRules[kVendorStopAcceleration].block_size == sizeof(AccelStopReply));
static_assert(kVendorRules[kVendorGetDriveInfo].block_size == sizeof(DriveInfoBlock));

#pragma pack(pop)

}  // namespace cdrom
