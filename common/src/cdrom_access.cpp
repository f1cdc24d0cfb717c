/*
 * Keeps the two conventional-memory blocks and the drive list that every request needs, so DrvOpen
 * must succeed before any other routine runs. Each request routine builds its header at byte 0 of
 * RequestBlock. IOCTL requests also place their control block at the start of TransferBlock and
 * read the reply from it after sending. DrvSendRequest hands the header's real-mode address to the
 * extensions for CurrentDrive, and SendRequestBlock then reads the status word back out of the
 * same header. The routines report success by testing the error bit of that status word.
 */
#include "common/cdrom_access.h"

#include <cstring>

namespace common {

// 512 bytes of conventional memory; DrvOpen also uses it as the buffer for the drive list.
DosBlock RequestBlock;
DosBlock TransferBlock;
// Capped at kMaxDrives by DrvOpen, so it never exceeds the size of DriveLetterList.
uint16_t DriveCount = 0;
std::array<uint8_t, kMaxDrives> DriveLetterList{};
// Passed in CX of every request, so every routine acts on this drive.
uint16_t CurrentDrive = 0;
// Set only when DrvOpen cannot allocate both blocks.
bool LowMemoryFlag = false;

void ResetCdromAccessGlobals() {
  RequestBlock = DosBlock{};
  TransferBlock = DosBlock{};
  DriveCount = 0;
  DriveLetterList.fill(0);
  CurrentDrive = 0;
  LowMemoryFlag = false;
}

namespace {

// The CD-ROM extensions are reached through interrupt 2Fh with function numbers 15xxh in AX.
constexpr uint8_t kMultiplex = 0x2F;

// The status word is copied at its header offset with memcpy because the protected-mode pointer
// gives no alignment.
uint16_t ReadStatus() {
  uint16_t status;
  std::memcpy(&status, RequestBlock.protected_pointer + offsetof(cdrom::RequestHeader, status), 2);
  return status;
}

void WriteStatus(uint16_t status) {
  std::memcpy(RequestBlock.protected_pointer + offsetof(cdrom::RequestHeader, status), &status, 2);
}

template <typename Header>
void PutHeader(const Header& header, std::size_t length = sizeof(Header)) {
  std::memcpy(RequestBlock.protected_pointer, &header, length);
}

// Value-initialising the header leaves the unit and the status at 0, so the driver sets a fresh
// status on every request.
cdrom::RequestHeader Base(uint8_t length, uint8_t command) {
  cdrom::RequestHeader base{};
  base.length = length;
  base.command = command;
  return base;
}

uint32_t ReadDword(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// A block that is already allocated is kept, so a repeated call allocates nothing new. When either
// allocation fails, both blocks are freed, which is harmless for the one never allocated, and
// false is returned.
bool DrvOpen() {
  if (!RequestBlock.allocated()) DosBlockAlloc(kRequestBlockSize, RequestBlock);
  if (!TransferBlock.allocated()) DosBlockAlloc(kTransferBlockSize, TransferBlock);
  if (!RequestBlock.allocated() || !TransferBlock.allocated()) {
    DosBlockFree(RequestBlock);
    DosBlockFree(TransferBlock);
    LowMemoryFlag = true;
    return false;
  }

  RealModeRegs regs{};
  // Function 1500h returns the number of CD-ROM drives in BX; regs is cleared first, so BX stays 0
  // when nothing answers.
  regs.eax = 0x1500;
  RealModeInt(kMultiplex, regs);
  uint16_t drives = static_cast<uint16_t>(regs.ebx);
  if (drives == 0) return false;
  DriveCount = drives > kMaxDrives ? kMaxDrives : drives;

  // The extensions write one byte a drive: the request block holds up to 512 of them.
  regs = RealModeRegs{};
  // Function 150Dh writes one drive number per drive at ES:BX, and BX 0 puts the list at the start
  // of RequestBlock. The first kMaxDrives bytes are then copied.
  regs.eax = 0x150D;
  regs.es = RequestBlock.segment();
  regs.ebx = 0;
  RealModeInt(kMultiplex, regs);
  std::memcpy(DriveLetterList.data(), RequestBlock.protected_pointer, kMaxDrives);
  return true;
}

// Function 1510h takes the drive in CX and the header far pointer in ES:BX; the segment comes from
// the high word and the offset from the low word.
void DrvSendRequest(uint32_t header_address) {
  RealModeRegs regs{};
  regs.eax = 0x1510;
  regs.ecx = CurrentDrive;
  regs.es = static_cast<uint16_t>(header_address >> 16);
  regs.ebx = header_address & 0xFFFF;
  bool carried_out = RealModeInt(kMultiplex, regs);
  // A request that no driver saw must not read as a success.
  if (!carried_out || (regs.flags & dpmi::kCarryFlag) != 0) {
    // The status word is overwritten with an error so that StatusOk fails for this request.
    WriteStatus(cdrom::ErrorStatus(cdrom::kErrorGeneralFailure));
  }
}

// The control block is cleared before byte 0 is set, so its leftover bytes from an earlier request
// never reach the driver. The returned pointer lets the caller fill in the data and, after
// sending, read the reply from it.
uint8_t* BeginIoctl(uint8_t command, uint8_t control_code, uint16_t byte_count, uint16_t cleared) {
  cdrom::IoctlRequest header{};
  header.header = Base(kIoctlHeaderLength, command);
  header.transfer_address = TransferBlock.real_mode_address;
  header.byte_count = byte_count;
  PutHeader(header, kIoctlHeaderLength);
  uint8_t* block = TransferBlock.protected_pointer;
  std::memset(block, 0, cleared);
  block[0] = control_code;
  return block;
}

uint16_t SendRequestBlock() {
  DrvSendRequest(RequestBlock.real_mode_address);
  return ReadStatus();
}

// The four-byte reply follows the control code at block byte 1.
uint32_t DrvGetHeaderAddress() {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlDeviceHeaderAddress, 5, 5);
  SendRequestBlock();
  return ReadDword(block + 1);
}

void DrvReadDriveBytes(uint8_t* buffer, uint8_t n) {
  // A size of 0 or 1 leaves no room for the control code and the count byte, so nothing is sent.
  if (n < 2) return;
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlReadDriveBytes, n, n);
  // Byte 1 asks for the block size minus those two bytes; for example, n = 64 asks for 62 drive
  // bytes.
  block[1] = static_cast<uint8_t>(n - 2);
  SendRequestBlock();
  std::memcpy(buffer, block, n);
}

uint32_t DrvDeviceStatus() {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlDeviceStatus, 5, 5);
  SendRequestBlock();
  return ReadDword(block + 1);
}

bool DrvMediaChanged() {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlMediaChanged, 2, 2);
  SendRequestBlock();
  // Any reply other than 1 (unchanged) counts as changed, including 0 (don't know).
  return block[1] != 1;
}

bool DrvGetAudioChannels(ChannelSettings& settings) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlAudioChannelInfo, 9, 9);
  uint16_t status = SendRequestBlock();
  std::memcpy(&settings, block + 1, sizeof settings);
  return StatusOk(status);
}

bool DrvGetAudioStatus(AudioStatusRecord& record) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlInput, cdrom::kIoctlAudioStatus, 11, 11);
  uint16_t status = SendRequestBlock();
  std::memcpy(&record, block + 1, sizeof record);
  // Succeeds only when the status has no error and has the busy bit set.
  return StatusOk(status) && (status & kStatusBusy) != 0;
}

bool DrvEject() {
  BeginIoctl(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject, 1, 1);
  return StatusOk(SendRequestBlock());
}

bool DrvLockDoor(bool lock) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlOutput, cdrom::kIoctlLockDoor, 2, 2);
  block[1] = lock ? 1 : 0;
  return StatusOk(SendRequestBlock());
}

bool DrvSetAudioChannels(const ChannelSettings& settings) {
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlOutput, cdrom::kIoctlAudioChannelControl, 9, 9);
  std::memcpy(block + 1, &settings, sizeof settings);
  return StatusOk(SendRequestBlock());
}

bool DrvReadLong(uint16_t sector_count, uint32_t first_sector, uint32_t buffer, uint32_t buffer_bytes) {
  // Each cooked sector takes 2048 bytes; for example, 10 sectors need 20480 bytes of buffer. The
  // product cannot overflow, because 65535 sectors take about 134 million bytes.
  if (uint32_t{sector_count} * 2048 > buffer_bytes) return false;
  cdrom::ReadLongRequest header{};
  header.header = Base(kReadLongHeaderLength, cdrom::kCommandReadLong);
  header.transfer_address = buffer;
  header.sector_count = sector_count;
  header.start_sector = first_sector;
  PutHeader(header);
  return StatusOk(SendRequestBlock());
}

bool DrvPlayAudio(uint32_t first_sector, uint32_t sector_count) {
  cdrom::PlayAudioRequest header{};
  header.header = Base(kPlayAudioHeaderLength, cdrom::kCommandPlayAudio);
  header.start_sector = first_sector;
  header.sector_count = sector_count;
  PutHeader(header);
  return StatusOk(SendRequestBlock());
}

bool DrvScanAudio(uint32_t first_sector, uint8_t backward) {
  cdrom::PlayAudioRequest header{};
  header.header = Base(kPlayAudioHeaderLength, cdrom::kCommandPlayAudio);
  // The addressing mode is 2 for a forward scan and 3 when backward is 1; the sector count stays
  // 0.
  header.addressing_mode = static_cast<uint8_t>(2 + backward);
  header.start_sector = first_sector;
  PutHeader(header);
  return StatusOk(SendRequestBlock());
}

bool DrvStopAudio() {
  // The stop request has no fields of its own, so the 13-byte base header is the whole request.
  PutHeader(Base(kStopAudioHeaderLength, cdrom::kCommandStopAudio));
  return StatusOk(SendRequestBlock());
}

// Only the list is cleared; DriveCount and the blocks are kept.
void DrvListsClear() { DriveLetterList.fill(0); }

}  // namespace common
