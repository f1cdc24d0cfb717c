// The path to the CD-ROM drives through the CD-ROM extensions: opening it once (two
// conventional-memory blocks, the drive list), sending a request to the current drive, and one
// routine for each standard request the programs use. Every routine works on CurrentDrive.
#pragma once

#include <array>
#include <cstdint>

#include "common/realmode_calls.h"
#include "common/request_layout.h"

namespace common {

inline constexpr uint32_t kRequestBlockSize = 512;
inline constexpr uint32_t kTransferBlockSize = 2048;
inline constexpr int kMaxDrives = 20;

extern DosBlock RequestBlock;   // the DeviceRequestHeader of every request, from byte 0
extern DosBlock TransferBlock;  // control blocks and data; transfer address of every IOCTL
extern uint16_t DriveCount;
extern std::array<uint8_t, kMaxDrives> DriveLetterList;  // drive numbers, 0 = A
extern uint16_t CurrentDrive;
extern bool LowMemoryFlag;
// The globals above as at the program's load (the blocks forgotten, not freed).
void ResetCdromAccessGlobals();

bool DrvOpen();
void DrvSendRequest(uint32_t header_address);
uint32_t DrvGetHeaderAddress();
// Copies the N-byte control block of the read-drive-bytes request into the buffer; N is 2 to
// 255 (other values send nothing and leave the buffer alone).
void DrvReadDriveBytes(uint8_t* buffer, uint8_t n);
bool DrvEject();
bool DrvLockDoor(bool lock);
uint32_t DrvDeviceStatus();
bool DrvGetAudioChannels(ChannelSettings& settings);
bool DrvSetAudioChannels(const ChannelSettings& settings);
bool DrvPlayAudio(uint32_t first_sector, uint32_t sector_count);
bool DrvScanAudio(uint32_t first_sector, uint8_t backward);
bool DrvStopAudio();
bool DrvMediaChanged();
bool DrvGetAudioStatus(AudioStatusRecord& record);
// Reads cooked 2048-byte sectors into a real-mode buffer of `buffer_bytes`; a request for more
// sectors than the buffer holds is refused (false) without reaching the drive.
bool DrvReadLong(uint16_t sector_count, uint32_t first_sector, uint32_t buffer, uint32_t buffer_bytes);
void DrvListsClear();

// Shared frame of the IOCTL requests (also used by the table-of-contents and vendor requests):
// clears the 25-byte header and `cleared` bytes of the control block, fills the header for
// `command` with `byte_count`, and puts the control code into block byte 0. The caller sets
// the request's data and then calls SendIoctl.
uint8_t* BeginIoctl(uint8_t command, uint8_t control_code, uint16_t byte_count, uint16_t cleared);
// Sends the request built in RequestBlock and returns its status word.
uint16_t SendRequestBlock();
inline bool StatusOk(uint16_t status) { return (status & kStatusError) == 0; }

}  // namespace common
