// The ASPI for DOS SCSI request block for command 2 (execute SCSI I/O) as the ASPI manager
// receives it, the status codes it sets, and the SCSI pieces that travel in it: the READ CD-DA
// command block and fixed-format sense data. The block is little-endian; the SCSI command block
// and the numbers in it are big-endian. Shared by everything that builds or serves requests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cdrom {

#pragma pack(push, 1)
struct AspiSrb {
  uint8_t command;        // 00h: 2 = execute SCSI I/O
  uint8_t status;         // 01h: set by the manager (kAspiStatus...)
  uint8_t host_adapter;   // 02h
  uint8_t flags;          // 03h: posting, linking, transfer direction
  uint8_t reserved[4];    // 04h
  uint8_t target;         // 08h: SCSI target ID
  uint8_t lun;            // 09h
  uint32_t data_length;   // 0Ah: bytes
  uint8_t sense_length;   // 0Eh: bytes of sense data wanted after the command block
  uint32_t data_buffer;   // 0Fh: real-mode far address, offset word first
  uint32_t link_pointer;  // 13h
  uint8_t cdb_length;     // 17h
  uint8_t host_status;    // 18h
  uint8_t target_status;  // 19h
  uint32_t post_routine;  // 1Ah
  uint8_t work_area[34];  // 1Eh: the manager's own
  uint8_t cdb[12];        // 40h: the SCSI command block (its length is cdb_length)
  uint8_t sense[32];      // 4Ch: sense data, for a 12-byte command block
};
#pragma pack(pop)
static_assert(sizeof(AspiSrb) == 108);
static_assert(offsetof(AspiSrb, status) == 0x01);
static_assert(offsetof(AspiSrb, host_adapter) == 0x02);
static_assert(offsetof(AspiSrb, flags) == 0x03);
static_assert(offsetof(AspiSrb, reserved) == 0x04);
static_assert(offsetof(AspiSrb, target) == 0x08);
static_assert(offsetof(AspiSrb, lun) == 0x09);
static_assert(offsetof(AspiSrb, data_length) == 0x0A);
static_assert(offsetof(AspiSrb, sense_length) == 0x0E);
static_assert(offsetof(AspiSrb, data_buffer) == 0x0F);
static_assert(offsetof(AspiSrb, link_pointer) == 0x13);
static_assert(offsetof(AspiSrb, cdb_length) == 0x17);
static_assert(offsetof(AspiSrb, host_status) == 0x18);
static_assert(offsetof(AspiSrb, target_status) == 0x19);
static_assert(offsetof(AspiSrb, post_routine) == 0x1A);
static_assert(offsetof(AspiSrb, work_area) == 0x1E);
static_assert(offsetof(AspiSrb, cdb) == 0x40);
static_assert(offsetof(AspiSrb, sense) == 0x4C);

// The manager's sense data lies right after the command block, whatever its length.
inline constexpr std::size_t kAspiCdbOffset = offsetof(AspiSrb, cdb);

inline constexpr uint8_t kAspiExecuteScsiIo = 0x02;

// Request status (byte 01h).
inline constexpr uint8_t kAspiStatusPending = 0x00;
inline constexpr uint8_t kAspiStatusDone = 0x01;
inline constexpr uint8_t kAspiStatusAborted = 0x02;
inline constexpr uint8_t kAspiStatusError = 0x04;
inline constexpr uint8_t kAspiStatusInvalidCommand = 0x80;
inline constexpr uint8_t kAspiStatusInvalidHostAdapter = 0x81;
inline constexpr uint8_t kAspiStatusNoDevice = 0x82;

// Host adapter status (byte 18h) and target status (byte 19h).
inline constexpr uint8_t kHostStatusOk = 0x00;
inline constexpr uint8_t kHostStatusDataOverrun = 0x12;
inline constexpr uint8_t kTargetStatusGood = 0x00;
inline constexpr uint8_t kTargetStatusCheckCondition = 0x02;

// READ CD-DA: 12 bytes; first sector in bytes 2-5 and sector count in bytes 6-9 (big-endian),
// byte 10 the sub-code selection (0: 2352 bytes of audio a sector).
inline constexpr uint8_t kScsiReadCdda = 0xD8;
inline constexpr uint8_t kReadCddaLength = 12;
inline constexpr uint8_t kReadCddaAudioOnly = 0x00;

// Fixed-format sense data: response code 70h in byte 0, sense key in byte 2 (low nibble),
// additional length in byte 7, additional sense code and qualifier in bytes 12 and 13.
inline constexpr std::size_t kSenseBytes = 18;
inline constexpr uint8_t kSenseCurrent = 0x70;
inline constexpr std::size_t kSenseKeyByte = 2;
inline constexpr std::size_t kSenseAdditionalLengthByte = 7;
inline constexpr std::size_t kSenseCodeByte = 12;
inline constexpr std::size_t kSenseQualifierByte = 13;

// Sense keys and additional sense codes.
inline constexpr uint8_t kSenseNotReady = 0x02;
inline constexpr uint8_t kSenseMediumError = 0x03;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kAscBecomingReady = 0x04;  // logical unit not ready, becoming ready
inline constexpr uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kAscMediumNotPresent = 0x3A;
inline constexpr uint8_t kAscIllegalModeForTrack = 0x64;
inline constexpr uint8_t kAscCddaRefused = 0xBF;  // vendor code: the drive cannot place this read

}  // namespace cdrom
